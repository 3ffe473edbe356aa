/*
 * Runs a child process through its pid and two pipe ends, buffering output until whole lines are
 * there. The exit status is stored once the child has been reaped; from then on waiting returns it
 * at once and stopping does nothing.
 */
#include "child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/spawn.hpp"

namespace corvane::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    const auto process = spawn_with_pipes(argv, environment);
    pid_ = process.pid;
    input_ = process.input;
    output_ = process.output;
}

// Closing the input first lets a program that reads to the end of its input finish by itself; it
// is killed only if the default limit passes.
ChildProcess::~ChildProcess() {
    close_input();
    if (!wait_exit()) kill_hard();
    ::close(output_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Buffered text is searched before the deadline is checked. With "a\nb\n" read at once,
        // the first call returns "a" and the next returns "b" without polling.
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Rounded up, so that 0.4 ms left becomes a 1 ms poll and not an early end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{output_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::close_input() {
    if (input_ >= 0) ::close(input_);
    // Makes a second call do nothing, as when the destructor follows an explicit close.
    input_ = -1;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return status_;
}

void ChildProcess::kill_hard() { stop_with(SIGKILL); }

void ChildProcess::terminate() { stop_with(SIGTERM); }

void ChildProcess::stop_with(int signal_number) {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (status_) return;
    ::kill(pid_, signal_number);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvane::testing
