#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Every byte other than an ASCII letter or digit and "-", ".", "_", "~" as "%XX" (upper-case hex), as
// RFC 3986 writes everything but its unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace corvane
