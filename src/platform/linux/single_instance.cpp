// Single instance on Linux: flock(2) on a lock file and a Unix stream socket for the show requests.

#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane {

namespace {

// The word is part of both file names, so claims with different words do not compete: "A" locks
// "Corvane-A-Instancia.lock".
std::string lock_file_name(std::string_view word) { return "Corvane-" + std::string(word) + "-Instancia.lock"; }
std::string socket_file_name(std::string_view word) { return "Corvane-" + std::string(word) + "-Mostrar.sock"; }

// Gives none when the path does not fit into sun_path together with its terminator; a shortened
// path would name another socket.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A folder only this user can enter: created 0700, or found as such.
bool private_folder(const std::filesystem::path& folder) {
    // An existing entry is no failure yet; the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link placed under this name fails the directory
    // test even if its target would pass.
    if (::lstat(folder.c_str(), &info) != 0) return false;
    // The mask covers all group and other bits: mode 0700 passes, 0750 does not.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Best effort, with no result for the caller. The connection itself is the request:
// take_pending_requests looks at who connected and does not read the byte.
void ask_running_copy_to_show(const std::filesystem::path& socket_path) {
    const auto address = socket_address(socket_path);
    if (!address) return;
    // Non-blocking: a copy that no longer takes requests must not hold this one up.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
        // MSG_NOSIGNAL turns a connection already closed by the other side into an ignored error
        // instead of a SIGPIPE that would end the process.
        const char request = 1;
        (void)::send(fd, &request, 1, MSG_NOSIGNAL);
    }
    ::close(fd);
}

// Call only while holding the instance lock, because it removes the socket file in its way. Gives
// null when any step fails.
std::shared_ptr<ShowRequests> listen_for_show_requests(const std::filesystem::path& socket_path) {
    const auto address = socket_address(socket_path);
    if (!address) return nullptr;
    // Whatever is there was left by a copy that no longer holds the lock.
    ::unlink(socket_path.c_str());
    // Non-blocking, so that the accept loop in take_pending_requests ends when the queue is empty
    // instead of waiting for another connection.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return nullptr;
    // The folder is private already; the socket itself is for this user only too.
    const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                       ::chmod(socket_path.c_str(), 0600) == 0;
    // A failure in binding, listening or creating the eventfd ends up as -1 here, so one test
    // covers them all.
    const int wake = bound && ::listen(listener, 16) == 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (wake < 0) {
        ::close(listener);
        return nullptr;
    }
    // From here the object owns both descriptors and closes them in its destructor.
    return std::make_shared<ShowRequests>(listener, wake);
}

// Takes every connection waiting on the listener; true when one of them came from this user.
bool take_pending_requests(int listener) {
    bool requested = false;
    while (true) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return requested;
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel supplies the peer's user ID. Connections from other users are taken off the
        // queue and closed without counting as a request.
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid())
            requested = true;
        ::close(connection);
    }
}

}  // namespace

ShowRequests::ShowRequests(int listener, int wake) : listener_(listener), wake_(wake) {}

ShowRequests::~ShowRequests() {
    ::close(listener_);
    ::close(wake_);
}

// Without a limit it waits until a request or close(). With one, the deadline is fixed at the
// start, so interrupted polls and connections from other users do not extend the wait.
ShowRequests::Wait ShowRequests::wait(std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    while (true) {
        int timeout = -1;
        if (limit) {
            // Rounded up, so 69.6 ms left polls for 70 ms and does not time out early. A passed
            // deadline is raised to 0 below, because poll takes a negative timeout as no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd fds[2] = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        // The wake descriptor is tested before the listener, so closing wins over a request that
        // arrives at the same moment. It is not read, which keeps it ready and makes later waits
        // return Closed too.
        if (ready < 0 || fds[0].revents != 0) return Wait::Closed;
        if (ready == 0) return Wait::TimedOut;
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::Closed;
        // When only other users connected, the loop polls again for the time that is left.
        if (take_pending_requests(listener_)) return Wait::Requested;
    }
}

// Only wakes the waiter; the descriptors stay open until the destructor, so a running poll does
// not lose them. An eventfd takes writes of eight bytes, hence the 64-bit value.
void ShowRequests::close() {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

// Uses the runtime folder only when its path is absolute; unset, empty or relative values lead to
// a folder per user, such as "/tmp/corvane-1000" for user ID 1000. Gives none if that folder is
// not private.
std::optional<std::filesystem::path> instance_folder(const char* runtime_dir, const std::filesystem::path& temp_root) {
    if (runtime_dir != nullptr && runtime_dir[0] == '/') return std::filesystem::path(runtime_dir);
    std::filesystem::path fallback = temp_root / ("corvane-" + std::to_string(::getuid()));
    if (private_folder(fallback)) return fallback;
    return std::nullopt;
}

std::optional<std::filesystem::path> instance_folder() { return instance_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp"); }

// The flock decides who is first, not the existence of the file, which therefore stays in place
// between runs. Without a folder, or when opening or locking fails for another reason than a held
// lock, the claim is returned as it was constructed.
InstanceClaim claim_single_instance(std::string_view word, const std::optional<std::filesystem::path>& folder) {
    InstanceClaim claim;
    if (!folder) return claim;
    const auto lock_path = *folder / lock_file_name(word);
    const auto socket_path = *folder / socket_file_name(word);

    // O_CLOEXEC keeps programs started later from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW refuses a symbolic link as the lock file.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return claim;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Read before close, which may overwrite errno.
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        if (held_elsewhere) {
            ask_running_copy_to_show(socket_path);
            claim.role = InstanceRole::Signalled;
        }
        return claim;
    }
    claim.role = InstanceRole::First;
    // The lock is stored before listening starts, since listening replaces the socket file. If
    // listening fails, this copy is still the first, with show_requests null.
    claim.lock.emplace(fd);
    claim.show_requests = listen_for_show_requests(socket_path);
    return claim;
}

InstanceClaim claim_single_instance(std::string_view word) { return claim_single_instance(word, instance_folder()); }

}  // namespace corvane
