/*
 * Turns a raw host name into a displayable one, trimming before the cut so that leading blanks use
 * up no characters.
 */
#include "platform/computer_name.hpp"

#include "platform/unicode_text.hpp"

namespace corvane {

std::string computer_name_from(std::string_view raw) {
    std::string name = first_chars(trim_white_space(lossy_utf8(raw)), COMPUTER_NAME_MAX_CHARS);
    return name.empty() ? std::string(COMPUTER_NAME_FALLBACK) : name;
}

}  // namespace corvane
