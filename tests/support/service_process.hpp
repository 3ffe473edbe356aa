#pragma once
// A local service of tools/ (signalling, portal) as a child process of a test: started with
// "--stop-with-stdin", its first output line names its ports ({"port","controlPort"}), and its
// control port takes one JSON object per line and answers each with one line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/json.hpp"

namespace corvane::testing {

// A connection to a local service's control port: one JSON object per line, one reply line each.
class ServiceControl {
public:
    explicit ServiceControl(std::uint16_t control_port);
    ~ServiceControl();
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // Sends one request and returns the reply; a reply without "ok": true fails the test.
    Json request(const Json& request);

private:
    int fd_ = -1;
    std::string pending_;  // bytes read past the last reply line
};

class ServiceProcess {
public:
    // Starts `program` on free loopback ports; `arguments` are added to its command line.
    ServiceProcess(const std::string& program, std::vector<std::string> arguments);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Sends one control request and returns the reply; a reply without "ok": true fails the test.
    Json control(const Json& request);

private:
    pid_t pid_ = -1;
    int input_fd_ = -1;
    std::uint16_t port_ = 0;
    std::unique_ptr<ServiceControl> control_;
};

// Polls `done` every few milliseconds for up to `limit`; true once it holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace corvane::testing
