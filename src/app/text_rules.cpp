/*
 * Case mapping takes a round trip through ICU's UTF-16 strings, trimming walks the UTF-8 bytes in
 * place, and the length rules are left to the core UTF-8 helpers.
 */
#include "app/text_rules.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/utf8.hpp"
#include "settings/saved_sessions.hpp"

namespace corvane::app {

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// The root locale keeps the result independent of the user's language: "I" becomes "i" even on a
// Turkish system, where the local rule gives a dotless letter.
std::string to_lower(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

std::string to_upper(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }

std::string trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // U8_NEXT yields a negative value for ill-formed bytes; trimming stops there, so they are
        // kept.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // Steps back over a whole code point, not one byte. " a " ends with begin 1 and end 2,
        // leaving "a".
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t code_points(std::string_view text) { return utf8_length(text); }

std::string cut_code_points(std::string_view text, std::size_t max_code_points) {
    return cut_to_chars(text, max_code_points);
}

}  // namespace corvane::app
