#pragma once
// The name this computer shows to others.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::size_t COMPUTER_NAME_MAX_CHARS = 80;
inline constexpr std::string_view COMPUTER_NAME_FALLBACK = "Dispositivo remoto";

// The host name under the computer-name rules below. Never fails.
std::string computer_name();

// `raw` as UTF-8 (ill-formed bytes become U+FFFD), trimmed of white space, cut to its first 80
// characters; the fallback text when nothing is left.
std::string computer_name_from(std::string_view raw);

}  // namespace corvane
