#pragma once
// Text rules shared by the system routines: Unicode white space, case and character counts on UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Valid UTF-8 `text` without the characters of the Unicode White_Space property at both ends.
std::string trim_white_space(std::string_view text);

// Valid UTF-8 `text` with the Unicode default full lower-case mapping applied (not ASCII only).
std::string lower_case(std::string_view text);

// Valid UTF-8 `text` with the Unicode default full upper-case mapping applied.
std::string upper_case(std::string_view text);

// How many characters (code points) of valid UTF-8 `text` are not Unicode White_Space.
std::size_t count_non_white_space(std::string_view text);

// The first `count` characters (code points) of valid UTF-8 `text`.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace corvane
