#pragma once
// Two engine drivers in one session through the local signalling service: a host and a guest, each
// with its own data folder and device, on loopback only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "driver_process.hpp"
#include "support/temp_dir.hpp"
#include "transport/signal_service_process.hpp"

namespace corvane::testing {

class DriverSession {
public:
    // Starts the service and both drivers (`arguments` added to their command lines), connects the
    // guest with the access code and consents on the host with `permissions` ({"files": true}, ...).
    DriverSession(const Json& permissions, const std::vector<std::string>& arguments);

    DriverProcess& host() { return *host_; }
    DriverProcess& guest() { return *guest_; }

    // Returns once the host's control state has reached the guest over the control channel, which
    // opens with the others. Only for sessions without the control permission (the guest then
    // says that control was not granted).
    void wait_for_open_channels();

private:
    SignalServiceProcess service_;
    TempDir host_data_;
    TempDir guest_data_;
    std::optional<DriverProcess> host_;
    std::optional<DriverProcess> guest_;
};

// The next session event of `kind` on `driver` for which `match` holds (given the event's members),
// or an empty object when none comes within `limit` (the test has failed then).
Json session_event(DriverProcess& driver, const std::string& kind, const std::function<bool(const Json&)>& match = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

// A match for session events whose "text" is `text`.
std::function<bool(const Json&)> text_is(const std::string& text);

}  // namespace corvane::testing
