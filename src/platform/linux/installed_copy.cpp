#include "platform/installed_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr mode_t program_mode = 0755;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; some file systems report a failed write only here.
    int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

private:
    int fd_;
};

// The errno of the first failing step, 0 when every byte of `in` reached `out`.
int copy_bytes(int in, int out) {
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            put += n;
        }
    }
}

// The new copy at `temporary`, complete and on the disk; the errno of the failed step, else 0.
int write_beside(const fs::path& source, const fs::path& temporary) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    ::unlink(temporary.c_str());
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return errno;
    int error = copy_bytes(in.get(), out.get());
    if (error == 0 && ::fchmod(out.get(), program_mode) != 0) error = errno;
    if (error == 0 && ::fsync(out.get()) != 0) error = errno;
    const int closed = out.close();
    return error != 0 ? error : closed;
}

// The regular file at `target` (not a link) also becomes `backup`. A hard link keeps it whole at
// `target` until the rename replaces it; without hard links it is moved aside.
void keep_backup(const fs::path& target, const fs::path& backup) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    ::unlink(backup.c_str());
    if (::link(target.c_str(), backup.c_str()) != 0) ::rename(target.c_str(), backup.c_str());
}

void sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Result<void, std::string> install_copy(const fs::path& source, const fs::path& target, const fs::path& backup) {
    fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".novo");
    if (const int error = write_beside(source, temporary); error != 0) {
        ::unlink(temporary.c_str());
        return fail(std::string(std::strerror(error)));
    }
    keep_backup(target, backup);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(std::string(std::strerror(error)));
    }
    sync_folder(target.parent_path());
    return {};
}

}  // namespace corvane
