/*
 * Walks UTF-8 text one code point at a time to trim, count and cut, and lets ICU convert whole
 * strings to repair them or change their case. The walking routines go through next_char and work
 * with byte offsets, so their cuts fall between characters; the others make a UTF-16 string and
 * come back through utf8_of. Nothing is kept between calls.
 */
#include "platform/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace corvane {

namespace {

// Offset of the character after the one starting at `i` and that character.
std::size_t next_char(std::string_view text, std::size_t i, UChar32& c) {
    std::int32_t offset = static_cast<std::int32_t>(i);
    // Advances past an ill-formed sequence too and then leaves `c` negative, so the callers' loops
    // still end; they treat such a sequence as something other than white space.
    U8_NEXT(text.data(), offset, static_cast<std::int32_t>(text.size()), c);
    return static_cast<std::size_t>(offset);
}

std::string utf8_of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    return utf8_of(icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size()))));
}

std::string trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        UChar32 c;
        const std::size_t next = next_char(text, begin, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    // Starting at `begin` makes text of white space alone come out empty.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        UChar32 c;
        const std::size_t next = next_char(text, i, c);
        // `end` moves only past characters that are kept: for "a b " it goes to 1, stays there
        // over the space, goes to 3 and stays, which gives "a b" with the inner space.
        if (c < 0 || !u_isUWhiteSpace(c)) end = next;
        i = next;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string lower_case(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules would map
    // "I" to a dotless i.
    return utf8_of(unicode.toLower(icu::Locale::getRoot()));
}

std::string upper_case(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The result can have more characters than the input: "ß" becomes "SS".
    return utf8_of(unicode.toUpper(icu::Locale::getRoot()));
}

std::size_t count_non_white_space(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c;
        i = next_char(text, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) ++n;
    }
    return n;
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    // Also stops at the end of the text, so a `count` beyond its length returns all of it.
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        UChar32 c;
        end = next_char(text, end, c);
    }
    return std::string(text.substr(0, end));
}

}  // namespace corvane
