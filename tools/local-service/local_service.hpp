#pragma once
// What the local services of tools/ (signalling, portal) share: the command-line options every one
// takes, the loopback control port that answers one JSON object per line with one line, and the run
// until a signal or the end of the standard input.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/json.hpp"

namespace corvane::local_service {

// Compact text of a JSON value, invalid UTF-8 replaced.
std::string dump(const Json& value);
// {"ok": false, "error": text}
Json failure(std::string text);

// --port P, --control-port C (0: any free port), --stop-with-stdin.
struct CommonOptions {
    std::uint16_t port = 0;
    std::uint16_t control_port = 0;
    bool stop_with_stdin = false;
};

// Reads the command line: the common options, the service's flags (each set to true when given) and
// its options with a value, handed to `option` (false: not one of its options). None on any fault.
using ServiceOption = std::function<bool(std::string_view name, const std::string& value)>;
std::optional<CommonOptions> parse_options(int argc, char** argv, const std::map<std::string_view, bool*>& flags,
                                           const ServiceOption& option);

// Answers the connections of `acceptor`, each line that holds a JSON object with `handle`'s reply.
void serve_control(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& acceptor,
                   std::function<Json(const Json&)> handle);

// Prints {"port","controlPort"} as the first output line, then runs `io` until SIGINT, SIGTERM or,
// with `stop_with_stdin`, the end of the standard input (so that a test's child dies with its parent).
void run(boost::asio::io_context& io, std::uint16_t port, std::uint16_t control_port, bool stop_with_stdin);

}  // namespace corvane::local_service
