#pragma once
// The local portal (tools/portal-service) as a child process of a test: scripted replies, the record
// of every request, and the release of held replies.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/service_process.hpp"

namespace corvane::testing {

class PortalServiceProcess {
public:
    // Starts the portal on free loopback ports; `arguments` are added to its command line.
    explicit PortalServiceProcess(std::vector<std::string> arguments = {});

    std::uint16_t port() const { return process_.port(); }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Queues replies (objects as README.md describes) for the next requests to `path`.
    void script(const std::string& path, const Json& replies);
    // Every request recorded from number `since` on.
    std::vector<Json> requests(std::size_t since = 0);
    // The targets of those requests, in order.
    std::vector<std::string> targets(std::size_t since = 0);
    // Waits (up to 10 s) until a request to `path` is recorded.
    void wait_request(const std::string& path);
    // Lets every held reply go.
    void release();

private:
    ServiceProcess process_;
};

// The value of a recorded request's header (case-insensitive name), or none.
std::optional<std::string> recorded_header(const Json& request, std::string_view name);

}  // namespace corvane::testing
