#pragma once
// One running copy per edition and user: the first copy holds the edition's lock, and a later copy
// asks it to show its window and leaves. The two editions ("App" and "Rapido") have their own lock,
// so one copy of each can run side by side.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace corvane {

inline constexpr std::string_view INSTANCE_WORD_NORMAL = "App";
inline constexpr std::string_view INSTANCE_WORD_QUICK = "Rapido";

// The show requests of later copies as the first copy receives them. They behave like an auto-reset
// event: a wait takes every request pending at that moment, so requests that arrive while one is
// handled make exactly one more.
class ShowRequests {
public:
    enum class Wait { Requested, TimedOut, Closed };

    ShowRequests(int listener, int wake);
    ~ShowRequests();
    ShowRequests(const ShowRequests&) = delete;
    ShowRequests& operator=(const ShowRequests&) = delete;

    // Blocks until a request is pending (or `limit` has passed; no limit when absent) and takes all
    // pending requests. Closed when close() was called or waiting failed.
    Wait wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // Makes the current and every later wait() return Closed. Callable from any thread.
    void close();

private:
    int listener_;
    int wake_;
};

// The lock of the edition's running copy, held until it is destroyed (normally at process end).
class InstanceLock {
public:
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

private:
    int fd_;
};

enum class InstanceRole {
    First,        // this copy holds the lock
    Signalled,    // another copy of the edition runs and was asked to show itself: leave with exit code 0
    Unprotected,  // the lock could not be taken at all: run without single-instance protection
};

struct InstanceClaim {
    InstanceRole role = InstanceRole::Unprotected;
    std::optional<InstanceLock> lock;              // First only
    std::shared_ptr<ShowRequests> show_requests;   // First only; null when the show socket could not be made
};

// Where the lock and the show socket live: $XDG_RUNTIME_DIR when it names an absolute path, else the
// private folder /tmp/corvane-<uid> (created with mode 0700; refused when it exists with another
// owner, other permissions or as something other than a folder). None when neither is usable.
std::optional<std::filesystem::path> instance_folder();
// The same rule for a given $XDG_RUNTIME_DIR value (null: unset) and temporary folder.
std::optional<std::filesystem::path> instance_folder(const char* runtime_dir, const std::filesystem::path& temp_root);

// Takes the lock "Corvane-<word>-Instancia.lock" in `folder`. When another copy holds it, connects
// to its socket "Corvane-<word>-Mostrar.sock", writes one byte and reports Signalled (also when the
// other copy could not be reached). Otherwise binds a fresh socket for the show requests.
InstanceClaim claim_single_instance(std::string_view word, const std::optional<std::filesystem::path>& folder);
InstanceClaim claim_single_instance(std::string_view word);

// Body of the thread "corvane-instancia": each wait that brings requests raises the window with
// bring_window_to_front(false); returns when a wait reports Closed.
void instance_show_thread(ShowRequests& requests);

// The running thread "corvane-instancia" over `requests`. Destroying it closes the requests and
// joins the thread.
class InstanceShowThread {
public:
    explicit InstanceShowThread(std::shared_ptr<ShowRequests> requests);
    ~InstanceShowThread();
    InstanceShowThread(const InstanceShowThread&) = delete;
    InstanceShowThread& operator=(const InstanceShowThread&) = delete;

private:
    std::shared_ptr<ShowRequests> requests_;
    std::thread thread_;
};

}  // namespace corvane
