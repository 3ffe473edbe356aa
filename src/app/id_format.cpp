/*
 * Groups IDs and access codes for display, leaving the stored values untouched.
 */
#include "app/id_format.hpp"

#include "app/text_rules.hpp"

namespace corvane::app {

std::string format_support_id(std::string_view text) {
    std::string out;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') continue;
        // Placed before digits 4, 7 and so on, so no space trails.
        if (digits > 0 && digits % 3 == 0) out += ' ';
        out += c;
        ++digits;
    }
    return out;
}

std::string format_access_code(std::string_view text) {
    if (utf8_length(text) != 6) return std::string(text);
    const std::string first = first_chars(text, 3);
    // size() counts bytes, matching substr().
    return first + ' ' + std::string(text.substr(first.size()));
}

}  // namespace corvane::app
