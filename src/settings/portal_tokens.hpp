#pragma once
// The two portal tokens in the settings, never stored in clear text: each member holds
// {"protected": Base64 of the per-user protected UTF-8 bytes}. A plain string (the form of older
// files) is still read as the token itself.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "settings/settings_store.hpp"

namespace corvane {

inline constexpr std::string_view portal_agent_token_key = "portalAgentToken";
inline constexpr std::string_view portal_manager_token_key = "portalManagerToken";

// The token, or none when the member is absent, of another type, or cannot be unprotected.
std::optional<std::string> portal_agent_token(const Settings& settings);
std::optional<std::string> portal_manager_token(const Settings& settings);

// Stores the token in protected form, or removes the member when given none. Does not save.
// Fails, leaving the member as it was, when the token cannot be protected.
Result<void, std::string> set_portal_agent_token(Settings& settings, std::optional<std::string_view> token);
Result<void, std::string> set_portal_manager_token(Settings& settings, std::optional<std::string_view> token);

// Whether a token is still held in the clear, and the rewrite of every such token in protected form
// (those that cannot be protected are left as they are). Returns how many were protected.
bool has_clear_portal_token(const Settings& settings);
int protect_clear_portal_tokens(Settings& settings);

}  // namespace corvane
