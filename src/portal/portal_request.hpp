#pragma once
// What every request to the manager portal has in common: the base address, the two authorisations,
// the JSON body and the three outcomes (an answer below 400, a failure with the portal's status, a
// failure without an answer).

#include <map>
#include <optional>
#include <string>
#include <string_view>


namespace corvane {

// The portal's address when CORVNE_PORTAL_URL does not name one.
inline constexpr std::string_view builtin_portal_base_url = "https://portal.corvane.com.br";

// CORVNE_PORTAL_URL as it stands (nothing trimmed; an empty value stays empty) when it is set and
// valid UTF-8, otherwise the built-in base.
std::string portal_base_url();

enum class PortalMethod { Get, Post };

// One request header that authorises a request; built anew for each request.
struct PortalAuthorization {
    std::string header;
    std::string value;
};

// "Authorization: Bearer <agent token>" for the endpoints of an enrolled computer.
PortalAuthorization device_authorization(std::string_view agent_token);
// "Cookie: corvne_portal=<manager token>" for the endpoints of a signed-in manager.
PortalAuthorization manager_authorization(std::string_view manager_token);

// The members of a JSON request body, all strings; written in byte order of their names.
using PortalBody = std::map<std::string, std::string>;

// The body as sent: one compact JSON object.
std::string portal_body_text(const PortalBody& body);

struct PortalRequest {
    PortalMethod method = PortalMethod::Get;
    // Appended to the base address as it is.
    std::string path;
    std::optional<PortalAuthorization> authorization;
    // None: the request carries no body and no content type.
    std::optional<PortalBody> body;
};

// What the portal answered, after the redirects.
struct PortalReply {
    long status = 0;
    std::string body;
    // Set when the body could not be read to its end: the text of that reading failure.
    std::optional<std::string> body_fault;
};

// A request that did not end in an answer below 400.
struct PortalFailure {
    // The portal's answer with a status of 400 or above; none when nothing usable answered
    // (a transport failure).
    std::optional<PortalReply> reply;
};

}  // namespace corvane
