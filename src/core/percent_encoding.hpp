#pragma once
#include <string>
#include <string_view>

namespace corvane {

// RFC 3986 percent-encoding: every byte other than an ASCII letter or digit and "-", ".", "_", "~" as
// "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace corvane
