#pragma once
// Opening a web page in the user's default browser.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

// Whether `address` may be handed to the browser: an https address without white space or control
// characters.
bool is_openable_web_address(std::string_view address);

// Hands `address` to the system's opener (xdg-open), without a shell, and does not wait for the
// browser. The error is a text for the user.
Result<void, std::string> open_web_address(std::string_view address);

}  // namespace corvane
