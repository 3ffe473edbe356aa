#include "transport/signal_endpoint.hpp"

#include <charconv>

namespace corvane {

std::optional<SignalEndpoint> parse_signal_endpoint(std::string_view url) {
    SignalEndpoint out;
    std::string_view rest;
    if (url.starts_with("wss://")) {
        out.tls = true;
        rest = url.substr(6);
    } else if (url.starts_with("ws://")) {
        rest = url.substr(5);
    } else {
        return std::nullopt;
    }
    const std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    // Brackets come first because an IPv6 literal has colons of its own: "[::1]:90" gives host
    // "::1" and port "90".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (port.empty()) {
        out.port = out.tls ? "443" : "80";
    } else {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole port must be digits, up to 65535; rewriting the number drops leading zeros, so
        // "0443" becomes "443".
        if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return std::nullopt;
        out.port = std::to_string(value);
    }
    out.host = std::string(host);
    out.host_header = std::string(authority);
    tail = tail.substr(0, tail.find('#'));
    // A target needs a leading slash: "?a=1" becomes "/?a=1", and an empty tail becomes "/".
    out.target = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
    return out;
}

}  // namespace corvane
