#include "webrtc/ice_servers.hpp"

#include "core/percent_encode.hpp"

namespace corvane {

namespace {

struct ParsedUrl {
    std::string scheme;     // "stun", "stuns", "turn", "turns"
    std::string host_port;  // "host:port", "[v6]:port"
    std::string query;      // "?transport=udp" or empty
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ParsedUrl out;
    for (char c : url.substr(0, colon)) out.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        out.query = std::string(rest.substr(question));
        rest = rest.substr(0, question);
    }
    if (rest.empty()) return std::nullopt;
    const bool bracketed = rest.front() == '[';
    const auto close = rest.find(']');
    const auto port_colon = bracketed ? (close == std::string_view::npos ? close : rest.find(':', close))
                                      : rest.rfind(':');
    out.host_port = std::string(rest);
    if (port_colon == std::string_view::npos) {
        out.host_port += out.scheme == "turns" ? ":5349" : ":3478";
    }
    return out;
}

}  // namespace

StackIceServers convert_ice_servers(const std::vector<RtcIceServer>& servers) {
    StackIceServers out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            auto parsed = parse_url(url);
            if (!parsed) continue;
            if (parsed->scheme == "stun") {
                if (!out.stun_server) out.stun_server = "stun://" + parsed->host_port;
            } else if (parsed->scheme == "turn" || parsed->scheme == "turns") {
                out.turn_servers.push_back(parsed->scheme + "://" + percent_encode(server.username.value_or("")) + ":" +
                                           percent_encode(server.credential.value_or("")) + "@" +
                                           parsed->host_port + parsed->query);
            }
        }
    }
    return out;
}

}  // namespace corvane
