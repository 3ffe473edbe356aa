/*
 * Finds the text that tells the user why a portal request failed, taken from the reply's own JSON
 * where it has one and from a fixed text otherwise.
 */
#include "portal/portal_error.hpp"

#include "core/json.hpp"

namespace corvane {

std::optional<std::string> reply_error_member(const PortalReply& reply) {
    if (reply.body_fault) return std::nullopt;
    auto root = parse_json(reply.body);
    if (!root || !root->is_object()) return std::nullopt;
    const JsonNode* error = nullptr;
    for (const auto& member : root->members()) {
        if (member.name == "error") error = &member.value;
    }
    // The type is checked on the last "error" only: a string followed by a number under the same
    // name gives none.
    if (error == nullptr || !error->is_string()) return std::nullopt;
    return error->as_string();
}

std::string reply_error_or(const PortalReply& reply, std::string_view fallback) {
    if (auto text = reply_error_member(reply)) return std::move(*text);
    return std::string(fallback);
}

std::string portal_error_text(PortalFailure failure) {
    // This test comes first because the lines below dereference the reply.
    if (!failure.reply) return std::string(portal_unreachable_text);
    if (failure.reply->status == 401) return std::string(portal_wrong_credentials_text);
    return reply_error_or(*failure.reply, "O portal respondeu com erro " + std::to_string(failure.reply->status) + ".");
}

}  // namespace corvane
