#pragma once
// The session's STUN and TURN servers and their conversion to the stack's URI forms.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One STUN or TURN server as the signalling service announces it (W3C form: "turn:host:port?transport=udp").
struct RtcIceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;
};

// The stack takes one STUN server ("stun://host:port") and any number of TURN servers with the
// credentials inside the URI ("turn://user:password@host:port?transport=udp", "turns://...").
struct StackIceServers {
    std::optional<std::string> stun_server;
    std::vector<std::string> turn_servers;
};

// Keeps the order of the list; a STUN URL after the first one, and a URL of any other scheme ("stuns:"
// included), is skipped.
StackIceServers convert_ice_servers(const std::vector<RtcIceServer>& servers);

}  // namespace corvane
