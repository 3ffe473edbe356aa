#pragma once
// The parts of a signalling endpoint ("ws://" or "wss://" URL) that a connection needs.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct SignalEndpoint {
    bool tls = false;
    std::string host;         // to resolve: IPv6 literals without brackets
    std::string port;         // 80 or 443 when the URL gives none
    std::string host_header;  // the URL's authority as written
    std::string target;       // path and query
};

// None for anything but a ws or wss URL with a host and a valid port.
std::optional<SignalEndpoint> parse_signal_endpoint(std::string_view url);

}  // namespace corvane
