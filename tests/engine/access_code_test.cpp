/*
 * Checks how six bytes of a draw become a code, how typed input is cleaned and how two codes are
 * compared. Expected strings are fixed by hand, except for the random generator, which is checked
 * for length, alphabet and variety.
 */
#include <set>

#include <gtest/gtest.h>

#include "platform/access_code.hpp"

using namespace corvane;

TEST(AccessCode, DrawUsesBytesFifteenDownToTenModuloThirtyOne) {
    std::array<std::uint8_t, 16> draw{};
    // Each byte modulo 31 picks a character: 0, 31 and 248 give index 0 (A), 30 and 247 give 30
    // (9), 255 gives 7 (H).
    draw[15] = 0, draw[14] = 30, draw[13] = 31, draw[12] = 247, draw[11] = 248, draw[10] = 255;
    EXPECT_EQ(access_code_from_draw(draw), "A9A9AH");
    // Bytes 0 to 9 must have no influence, so filling them leaves the code as it was.
    for (std::size_t i = 0; i < 10; ++i) draw[i] = static_cast<std::uint8_t>(0xA5 + i);
    EXPECT_EQ(access_code_from_draw(draw), "A9A9AH");
}

TEST(AccessCode, GeneratedCodesUseOnlyTheAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto code = generate_access_code();
        ASSERT_EQ(code.size(), ACCESS_CODE_LENGTH);
        for (char c : code) ASSERT_NE(ACCESS_CODE_ALPHABET.find(c), std::string_view::npos) << code;
        seen.insert(code);
    }
    // Tolerates up to nine repeats among the 200 random codes.
    EXPECT_GT(seen.size(), 190u);
}

TEST(AccessCode, NormalisationKeepsAsciiLettersAndDigitsUpperCased) {
    struct Case {
        const char* typed;
        const char* normalised;
    } cases[] = {
        {" abc-def ", "ABCDEF"}, {"k7m 4qp", "K7M4QP"}, {"ção1", "O1"}, {"", ""}, {" -.,;! ", ""},
        {"OIL01", "OIL01"},       {"１２３", ""},      {"aΩb", "AB"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_access_code(c.typed), c.normalised) << c.typed;
}

TEST(AccessCode, ComparisonIsPlainEqualityOfTheBytes) {
    EXPECT_TRUE(access_codes_equal("K7M4QP", "K7M4QP"));
    EXPECT_TRUE(access_codes_equal("", ""));
    EXPECT_FALSE(access_codes_equal("K7M4QP", "K7M4QQ"));
    EXPECT_FALSE(access_codes_equal("K7M4QP", "K7M4Q"));
    EXPECT_FALSE(access_codes_equal("K7M4Q", "K7M4QP"));
    EXPECT_FALSE(access_codes_equal("", "A"));
    // The explicit length keeps the NUL inside the view, so a two-byte code meets a one-byte one.
    EXPECT_FALSE(access_codes_equal(std::string_view("A\0", 2), "A"));
}
