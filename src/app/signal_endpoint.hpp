#pragma once
// The start-up lookup of the signalling endpoint: the portal tells each device which signalling
// service to use, and the answer goes into CORVNE_SIGNAL_URL for the rest of the process.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace corvane::app {

inline constexpr const char* signal_url_variable = "CORVNE_SIGNAL_URL";
inline constexpr const char* portal_url_variable = "CORVNE_PORTAL_URL";

// The portal's answer to GET /cluster: one required string member "signal"; others are ignored.
struct ClusterReply {
    std::string signal;
};
Result<ClusterReply, JsonError> read_cluster_reply(std::string_view body);

// Every byte outside A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// "{base}/cluster?deviceId={percent-encoded UUID}".
std::string cluster_url(std::string_view portal_base, const Uuid& device_id);

// What the lookup needs from outside.
struct EndpointLookup {
    // The portal base: CORVNE_PORTAL_URL, or the built-in base.
    std::string portal_base;
    // This edition's device UUID (it may be created and saved on the way).
    std::function<Uuid()> device_id;
    // One GET with the portal agent's settings: the body of a reply below 400, none on any failure.
    std::function<std::optional<std::string>(const std::string& url)> get;
};

// True when the lookup is due: CORVNE_SIGNAL_URL unset or not valid UTF-8.
bool signal_endpoint_lookup_due();

// Looks the endpoint up when due and sets CORVNE_SIGNAL_URL to a "signal" that begins with "wss://"
// or "ws://". Every failure is ignored and leaves the environment as it was.
void discover_signal_endpoint(const EndpointLookup& lookup);

}  // namespace corvane::app
