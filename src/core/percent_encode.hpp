#pragma once
// RFC 3986 percent-encoding, for URL parts (query values, TURN credentials).

#include <string>
#include <string_view>

namespace corvane {

// Every byte other than an ASCII letter or digit and "-", ".", "_", "~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace corvane
