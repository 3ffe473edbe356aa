/*
 * Reads and writes the two portal tokens in a Settings object through one shared pair of
 * functions, which differ only by key. Writing protects the bytes and stores them as Base64 in an
 * object; reading reverses those steps. protect_clear_portal_tokens converts plain strings through
 * the same writing path. Changes stay in memory until the caller saves them.
 */
#include "settings/portal_tokens.hpp"

#include <array>

#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "settings/user_data_protection.hpp"

namespace corvane {

namespace {

// Both the search for clear tokens and their conversion walk this list, so a key left out would be
// skipped by both.
constexpr std::array<std::string_view, 2> token_keys{portal_agent_token_key, portal_manager_token_key};

std::optional<std::string> read_token(const Settings& settings, std::string_view key) {
    const auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
    const Json& value = found->second;
    // An empty string is returned as an empty token, not as none.
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object()) return std::nullopt;
    const auto blob_text = value.find("protected");
    if (blob_text == value.end() || !blob_text->is_string()) return std::nullopt;
    const auto blob = base64_decode(blob_text->get_ref<const std::string&>());
    if (!blob) return std::nullopt;
    auto plain = unprotect_user_data(*blob);
    if (!plain) return std::nullopt;
    std::string token(plain->begin(), plain->end());
    if (!is_valid_utf8(token)) return std::nullopt;
    return token;
}

Result<void, std::string> write_token(Settings& settings, std::string_view key, std::optional<std::string_view> token) {
    // Only an absent value removes the member; an empty string is protected and stored like
    // another token.
    if (!token) {
        settings.erase(std::string(key));
        return {};
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(token->data()), token->size());
    auto blob = protect_user_data(bytes);
    // Returning before the assignment keeps the earlier member intact.
    if (!blob) return fail(blob.take_error());
    settings[std::string(key)] = Json::object({{"protected", base64_encode(*blob)}});
    return {};
}

}  // namespace

std::optional<std::string> portal_agent_token(const Settings& settings) {
    return read_token(settings, portal_agent_token_key);
}

std::optional<std::string> portal_manager_token(const Settings& settings) {
    return read_token(settings, portal_manager_token_key);
}

Result<void, std::string> set_portal_agent_token(Settings& settings, std::optional<std::string_view> token) {
    return write_token(settings, portal_agent_token_key, token);
}

Result<void, std::string> set_portal_manager_token(Settings& settings, std::optional<std::string_view> token) {
    return write_token(settings, portal_manager_token_key, token);
}

bool has_clear_portal_token(const Settings& settings) {
    for (const auto key : token_keys) {
        const auto found = settings.find(key);
        if (found != settings.end() && found->second.is_string()) return true;
    }
    return false;
}

int protect_clear_portal_tokens(Settings& settings) {
    int protected_count = 0;
    for (const auto key : token_keys) {
        const auto found = settings.find(key);
        if (found == settings.end() || !found->second.is_string()) continue;
        // Copied so that the view given to write_token does not point into the member it replaces.
        const std::string token = found->second.get<std::string>();
        // On failure the clear string stays readable and is not counted, and the error text is
        // dropped.
        if (write_token(settings, key, token)) ++protected_count;
    }
    return protected_count;
}

}  // namespace corvane
