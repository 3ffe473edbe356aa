/*
 * Asks the portal for this device's signalling address and returns it, with a failed request and
 * an address of another scheme both ending as none.
 */
#include "portal/signal_endpoint.hpp"

#include "core/percent_encode.hpp"
#include "portal/portal_client.hpp"
#include "portal/portal_records.hpp"

namespace corvane {

std::optional<std::string> lookup_signal_endpoint(std::string_view device_id) {
    PortalClient client = portal_client();
    const PortalRequest request{PortalMethod::Get, "/cluster?deviceId=" + percent_encode(device_id), std::nullopt,
                                std::nullopt};
    auto reply = request_record(client, request, read_cluster_reply);
    if (!reply) return std::nullopt;
    if (!reply->signal.starts_with("wss://") && !reply->signal.starts_with("ws://")) return std::nullopt;
    return std::move(reply->signal);
}

}  // namespace corvane
