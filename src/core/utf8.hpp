#pragma once
#include <cstddef>
#include <string_view>

namespace corvane {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The longest prefix of valid UTF-8 `text` that fits in `max_bytes` and ends on a character boundary.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

// Number of characters (code points) in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace corvane
