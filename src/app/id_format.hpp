#pragma once
// The display forms of a support ID and an access code.

#include <string>
#include <string_view>

namespace corvane::app {

// The ASCII digits of `text` in groups of three from the left, joined by one space ("482 915 730").
std::string format_support_id(std::string_view text);

// A six-character code as "ABC 123"; any other text unchanged.
std::string format_access_code(std::string_view text);

}  // namespace corvane::app
