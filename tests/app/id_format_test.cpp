/*
 * Runs two display formatters over one table: the ID one keeps digits and groups them in threes
 * from the left, the code one splits six-character texts in half, counting characters, not bytes
 * ("ÇÃO" takes six).
 */
#include <gtest/gtest.h>

#include "app/id_format.hpp"

namespace corvane::testing {
namespace {

TEST(IdFormat, SupportIdsGroupDigitsAndCodesSplitInHalves) {
    struct Case {
        std::string in, id, code;
    };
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
