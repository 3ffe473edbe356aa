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
    // `arguments` are added to the driver's command line.
    DriverProcess(const std::filesystem::path& data, const std::string& name, const std::string& signal_url,
                  const std::vector<std::string>& arguments = {});
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    void send(const Json& command);

    // Reads event lines until one named `event` for which `match` holds (every line when no match is
    // given) and returns it; fails the test when none comes within `limit`.
    Json wait_for(std::string_view event, const std::function<bool(const Json&)>& match = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

    pid_t pid() const { return pid_; }

    // Every line read so far.
    const std::vector<Json>& history() const { return history_; }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::thread reader_;
    Receiver<Json> lines_;
    std::vector<Json> history_;
};

}  // namespace corvane::testing
