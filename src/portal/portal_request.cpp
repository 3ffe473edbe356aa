/*
 * Builds the parts of a portal request: the base address, the header that authorises it and the
 * JSON text of its body.
 */
#include "portal/portal_request.hpp"

#include <cstdlib>

#include "core/json_writer.hpp"
#include "core/utf8.hpp"

namespace corvane {

std::string portal_base_url() {
    const char* value = std::getenv("CORVNE_PORTAL_URL");
    // The null check comes first, as the validity test needs a string to read; what is returned is
    // a copy.
    if (value != nullptr && is_valid_utf8(value)) return value;
    return std::string(builtin_portal_base_url);
}

PortalAuthorization device_authorization(std::string_view agent_token) {
    return {"Authorization", "Bearer " + std::string(agent_token)};
}

PortalAuthorization manager_authorization(std::string_view manager_token) {
    return {"Cookie", "corvne_portal=" + std::string(manager_token)};
}

std::string portal_body_text(const PortalBody& body) {
    JsonWriter writer;
    writer.begin_object();
    for (const auto& [name, value] : body) writer.member(name, value);
    writer.end_object();
    return writer.take();
}

}  // namespace corvane
