#include "platform/transfer_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane {

namespace {

std::string error_text(int error) { return std::strerror(error); }

constexpr const char* not_regular_file_text = "não é um arquivo comum";

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// --- FileBytes ---------------------------------------------------------------------------------------

FileBytes::~FileBytes() {
    if (base_ != nullptr && mapped_ > released_) ::munmap(base_ + released_, mapped_ - released_);
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        FileBytes old(std::move(*this));
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        released_ = std::exchange(other.released_, 0);
    }
    return *this;
}

void FileBytes::release_before(std::size_t offset) {
    const std::size_t end = std::min(offset, size_) / page_size() * page_size();
    if (base_ == nullptr || end <= released_) return;
    ::munmap(base_ + released_, end - released_);
    released_ = end;
}

// --- reading -----------------------------------------------------------------------------------------------

namespace {

// Only regular files are sent: a FIFO or a device could block the reader for good or never end.
std::optional<std::string> not_regular(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return std::nullopt;
    if (S_ISDIR(status.st_mode)) return error_text(EISDIR);
    return std::string(not_regular_file_text);
}

}  // namespace

Result<FileRead, std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit) {
    // Looked at before it is opened, since opening a device can do something by itself; checked again
    // on the open file, which may have been replaced meanwhile, and opened without waiting for a
    // writer.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return fail(error_text(errno));
    if (auto refused = not_regular(status)) return fail(std::move(*refused));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(error_text(errno));
    Descriptor file(fd);
    if (::fstat(fd, &status) != 0) return fail(error_text(errno));
    if (auto refused = not_regular(status)) return fail(std::move(*refused));
    FileRead out;
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
        out.too_large = true;
        return out;
    }
    // Room for one byte more than the limit, which tells a file that grew while it was read from one
    // that fits. Pages that are never written take no memory.
    const std::size_t room = static_cast<std::size_t>(limit) + 1;
    void* memory = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return fail(error_text(errno));
    FileBytes& content = out.content;
    content.base_ = static_cast<std::uint8_t*>(memory);
    content.mapped_ = room;
    std::size_t filled = 0;
    while (filled < room) {
        const ssize_t n = ::read(fd, content.base_ + filled, room - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) {
        out.content = FileBytes();
        out.too_large = true;
        return out;
    }
    content.size_ = filled;
    return out;
}

// --- OutputFile ----------------------------------------------------------------------------------------------

Result<std::shared_ptr<OutputFile>, std::string> OutputFile::create(const std::filesystem::path& path) {
    // Whatever has the name goes first, and the new file must be the one created here: a link placed
    // under the name (now or in between) makes the creation fail instead of writing through it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(error_text(errno));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error_text(errno));
    return std::shared_ptr<OutputFile>(new OutputFile(fd));
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<std::string> OutputFile::append(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return error_text(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return error_text(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<std::string> OutputFile::sync_and_close() {
    if (fd_ < 0) return error_text(EBADF);
    int error = ::fsync(fd_) == 0 ? 0 : errno;
    // Some file systems report a failed write only when the file is closed.
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) return error_text(error);
    return std::nullopt;
}

}  // namespace corvane
