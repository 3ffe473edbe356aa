#include "app/signal_endpoint.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace corvane::app {

Result<ClusterReply, JsonError> read_cluster_reply(std::string_view body) {
    auto object = parse_json_object(body);
    if (!object) return fail(object.take_error());
    auto signal = JsonObjectReader(*object).required_text("signal");
    if (!signal) return fail(signal.take_error());
    return ClusterReply{std::move(*signal)};
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string cluster_url(std::string_view portal_base, const Uuid& device_id) {
    return std::string(portal_base) + "/cluster?deviceId=" + percent_encode(device_id.to_string());
}

bool signal_endpoint_lookup_due() {
    const char* value = std::getenv(signal_url_variable);
    return value == nullptr || !is_valid_utf8(value);
}

void discover_signal_endpoint(const EndpointLookup& lookup) {
    if (!signal_endpoint_lookup_due()) return;
    const auto body = lookup.get(cluster_url(lookup.portal_base, lookup.device_id()));
    if (!body) return;
    const auto reply = read_cluster_reply(*body);
    if (!reply) return;
    const std::string& signal = reply->signal;
    if (!signal.starts_with("wss://") && !signal.starts_with("ws://")) return;
    // A value holding NUL cannot live in the environment.
    if (signal.find('\0') != std::string::npos) return;
    ::setenv(signal_url_variable, signal.c_str(), 1);
}

}  // namespace corvane::app
