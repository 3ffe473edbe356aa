/*
 * Checks the text helpers on non-ASCII and malformed input, and the grouping of support ids and
 * access codes. Each expectation is a direct call with literal strings, without a fixture or
 * shared state.
 */
#include <gtest/gtest.h>

#include "app/id_format.hpp"
#include "app/text_rules.hpp"

namespace corvane::testing {
namespace {

TEST(TextRules, CaseAndWhiteSpaceFollowUnicode) {
    EXPECT_EQ(app::to_lower("NÃO AUTORIZADO"), "não autorizado");
    EXPECT_EQ(app::to_upper("ação"), "AÇÃO");
    EXPECT_EQ(app::to_lower("\u212A"), "k");
    EXPECT_EQ(app::to_lower("A\xFF"), "a\uFFFD") << "invalid UTF-8 is read as U+FFFD";
    EXPECT_EQ(app::trim_white_space("\u00A0\u3000 texto  com espaço\t\u2003\n"), "texto  com espaço");
    EXPECT_EQ(app::trim_white_space("\u200B!\u200B"), "\u200B!\u200B") << "zero width space is not white space";
    EXPECT_EQ(app::trim_white_space(" \u00A0 "), "");
    EXPECT_EQ(app::code_points("ação✓"), 5u);
    // Six code points are cut to five, which here is nine bytes, so no multi-byte character is
    // split.
    EXPECT_EQ(app::cut_code_points("ação✓x", 5), "ação✓");
}

TEST(IdFormat, SupportIdsGroupDigitsAndCodesSplitInHalves) {
    struct Case {
        std::string in, id, code;
    };
    // Ids keep only the digits, in groups of three: "4a8 2-9" gives 4829, then "482 9". Of these
    // codes only the six-character ones are split, counted in code points: "ÇÃO123" is eight
    // bytes.
    const Case cases[] = {
        {"482915730", "482 915 730", "482915730"},
        {"48291", "482 91", "48291"},
        {"4a8 2-9", "482 9", "4a8 2-9"},
        {"abc", "", "abc"},
        {"", "", ""},
        {"K7M4QP", "74", "K7M 4QP"},
        {"ÇÃO123", "123", "ÇÃO 123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::format_support_id(c.in), c.id) << c.in;
        EXPECT_EQ(app::format_access_code(c.in), c.code) << c.in;
    }
}

}  // namespace
}  // namespace corvane::testing
