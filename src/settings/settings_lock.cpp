/*
 * Serialises work on the settings folder through an flock, with a per-thread depth count deciding
 * whether the file has to be locked at all. The outermost acquire opens and locks the file; nested
 * ones raise the count and carry no descriptor. Each active object lowers the count when
 * destroyed, so the outermost one must outlive the nested ones.
 */
#include "settings/settings_lock.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane {

namespace {
// Per thread, so another thread of the same process opens its own descriptor and waits in flock
// like another process would.
thread_local int held_by_this_thread = 0;
}  // namespace

Result<SettingsLock, std::string> SettingsLock::acquire(const std::filesystem::path& folder) {
    if (held_by_this_thread > 0) {
        ++held_by_this_thread;
        return SettingsLock(-1);
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Não foi possível criar a pasta de configurações: " + ec.message());
    const auto path = folder / "settings.json.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string("Não foi possível salvar as configurações: ") + std::strerror(errno));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        return fail(std::string("Não foi possível salvar as configurações: ") + std::strerror(error));
    }
    ++held_by_this_thread;
    return SettingsLock(fd);
}

SettingsLock::SettingsLock(SettingsLock&& other) noexcept : fd_(other.fd_), active_(other.active_) {
    // The moved-from object becomes inactive, so the count is lowered and the descriptor closed
    // once.
    other.fd_ = -1;
    other.active_ = false;
}

SettingsLock::~SettingsLock() {
    if (!active_) return;
    --held_by_this_thread;
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace corvane
