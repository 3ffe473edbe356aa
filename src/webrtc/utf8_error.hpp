#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// None for valid UTF-8; otherwise where the first bad sequence starts and how long it is, or that the
// bytes end inside a sequence.
std::optional<std::string> describe_utf8_error(std::string_view bytes);

}  // namespace corvane
