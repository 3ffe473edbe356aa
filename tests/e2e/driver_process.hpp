#pragma once
// One engine driver (tools/engine-driver) as a child process of a test: commands go to its standard
// input, its event lines are read from its standard output.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/json.hpp"

namespace corvane::testing {

class DriverProcess {
public:
    // `options` go to the driver's command line after the data folder and the name (--ice-address …).
    DriverProcess(const std::filesystem::path& data, const std::string& name, const std::string& signal_url,
                  const std::vector<std::string>& options = {});
    // The driver's process id.
    pid_t pid() const { return pid_; }
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    void send(const Json& command);
    // Raw text as it is, followed by a line end (several lines at once, malformed lines).
    void send_lines(const std::string& text);

    // Reads event lines until one named `event` for which `match` holds (every line when no match is
    // given) and returns it; fails the test when none comes within `limit`.
    Json wait_for(std::string_view event, const std::function<bool(const Json&)>& match = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

    // A line already read that matches, else wait_for(): for events of two tasks that come in either order.
    Json seen_or_wait_for(std::string_view event, const std::function<bool(const Json&)>& match = {});

    // Every line read so far.
    const std::vector<Json>& history() const { return history_; }

    // The driver's next complaint on its standard error; fails the test when none comes within `limit`.
    std::string next_complaint(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    static void read_lines(int fd, const std::function<void(std::string)>& each);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::thread reader_;
    std::thread error_reader_;
    Receiver<Json> lines_;
    Receiver<std::string> complaints_;
    std::vector<Json> history_;
};

}  // namespace corvane::testing
