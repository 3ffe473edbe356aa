#pragma once
// The texts of failed portal requests, for the user.

#include <optional>
#include <string>
#include <string_view>

#include "portal/portal_request.hpp"

namespace corvane {

inline constexpr std::string_view portal_unreachable_text = "Não foi possível falar com o portal do gestor.";
inline constexpr std::string_view portal_wrong_credentials_text = "E-mail ou senha incorretos.";
inline constexpr std::string_view wrong_password_text = "Senha incorreta.";
inline constexpr std::string_view wrong_manager_credentials_text = "E-mail ou senha do gestor incorretos.";
// The reading failure of a body whose overall time limit ran out.
inline constexpr std::string_view reply_timed_out_text = "timed out reading response";

// The reply's "error" member when the body is a JSON object and that member is a string (the last
// one, should the member repeat); the text is returned unchanged, even when empty.
std::optional<std::string> reply_error_member(const PortalReply& reply);
// The reply's "error" string, else `fallback`.
std::string reply_error_or(const PortalReply& reply, std::string_view fallback);

// No answer: portal_unreachable_text. 401: portal_wrong_credentials_text, whatever the body says.
// Any other status: the reply's "error" string, else "O portal respondeu com erro {status}.".
std::string portal_error_text(PortalFailure failure);

}  // namespace corvane
