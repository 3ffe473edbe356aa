#pragma once
// The local signalling service (tools/signal-service) as a child process of a test, with its
// control port at hand. One JSON object per control line, one reply line per request.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/service_process.hpp"

namespace corvane::testing {

class SignalServiceProcess {
public:
    // Starts the service on free loopback ports; `arguments` are added to its command line.
    explicit SignalServiceProcess(std::vector<std::string> arguments = {});
    SignalServiceProcess(const SignalServiceProcess&) = delete;
    SignalServiceProcess& operator=(const SignalServiceProcess&) = delete;

    std::uint16_t port() const { return process_.port(); }
    pid_t pid() const { return process_.pid(); }
    // "ws://127.0.0.1:<port>/signal"
    std::string url() const;

    // Sends one control request and returns the reply; a reply without "ok": true fails the test.
    Json control(const Json& request) { return process_.control(request); }

    // Every entry the service has recorded from its clients, from `since` on.
    std::vector<Json> received(std::size_t since = 0);
    // Waits (up to 10 s) until `done` holds for the recorded entries; returns them.
    std::vector<Json> wait_received(const std::function<bool(const std::vector<Json>&)>& done,
                                    std::size_t since = 0);
    // The text messages client `client` sent, parsed.
    std::vector<Json> texts_from(std::uint64_t client, std::size_t since = 0);

    // The connected WebSocket clients, as the service describes them.
    std::vector<Json> clients();
    // Waits (up to 10 s) until `count` clients are connected; returns the newest one's id.
    std::uint64_t wait_clients(std::size_t count);

    // Sends a message object as one text frame to `client`.
    void send_to(std::uint64_t client, const Json& message);

private:
    ServiceProcess process_;
};

}  // namespace corvane::testing
