#pragma once
// A program started by a test, with its standard output read line by line and its end awaited.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::testing {

class ChildProcess {
public:
    // Starts the program as spawn_with_pipes() does. Its standard input stays open until the object
    // goes, or close_input().
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its standard output, without the line feed; none at its end or after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void close_input();
    // The exit code once it has ended (-1 when it ended by a signal); none after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // SIGKILL, then waits for it.
    void kill_hard();
    // SIGTERM, then waits for it.
    void terminate();
    pid_t pid() const { return pid_; }

private:
    void stop_with(int signal_number);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

}  // namespace corvane::testing
