/*
 * Draws the access code and prepares typed text to be checked against it. generate_access_code
 * fills a random draw and hands it to access_code_from_draw, which is deterministic.
 * access_codes_equal compares bytes exactly as given, so text typed in lower case or with spaces
 * matches only after normalize_access_code.
 */
#include "platform/access_code.hpp"

#include "core/random.hpp"

namespace corvane {

std::string access_code_from_draw(const std::array<std::uint8_t, 16>& draw) {
    std::string code;
    code.reserve(ACCESS_CODE_LENGTH);
    // Reads the draw from its end: a last byte of 33 gives 33 % 31 = 2, so the code starts with
    // 'C'.
    for (std::size_t i = 0; i < ACCESS_CODE_LENGTH; ++i)
        code.push_back(ACCESS_CODE_ALPHABET[draw[15 - i] % ACCESS_CODE_ALPHABET.size()]);
    return code;
}

std::string generate_access_code() {
    std::array<std::uint8_t, 16> draw{};
    fill_random(draw);
    return access_code_from_draw(draw);
}

std::string normalize_access_code(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            out.push_back(c);
        } else if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        }
        // Every byte of a non-ASCII character is 0x80 or above, so whole characters drop out.
    }
    return out;
}

bool access_codes_equal(std::string_view a, std::string_view b) {
    std::size_t longest = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths count as a difference from the start, because the zero padding below would
    // make a text equal to itself plus a NUL.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < longest; ++i) {
        unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

}  // namespace corvane
