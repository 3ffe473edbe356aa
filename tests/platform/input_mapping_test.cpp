/*
 * Checks the arithmetic behind pointer and wheel input with tables of cases, without any injector.
 * Pointer fractions become desktop coordinates, wheel deltas become limited amounts, and amounts
 * become whole notches with a remainder carried from call to call.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/input_injector.hpp"

namespace corvane {
namespace {

TEST(PointerMapping, FractionsLandOnTheTargetDisplay) {
    const DesktopLayout single{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    const DesktopLayout right_of_primary{{0, 0, 3840, 1080}, {0, 0, 1920, 1080}};
    const DesktopLayout left_of_primary{{-1280, 0, 3200, 1080}, {0, 0, 1920, 1080}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        DesktopLayout layout;
        std::optional<DisplayRect> display;
        float x, y;
        double want_x, want_y;
    };
    // The fraction is clamped to 0..1 and multiplied by the size minus one, then the display's
    // origin is added: -1280 + 1.0 * 1279 = -1. The result is kept inside the desktop, so 1000 +
    // 1919 = 2919 becomes 1919. Sizes 0 and 1 both give the origin.
    const Case cases[] = {
        {"centre of the primary screen", single, std::nullopt, 0.5f, 0.5f, 959.5, 539.5},
        {"far corner", single, std::nullopt, 1.0f, 1.0f, 1919, 1079},
        {"fractions clamped", single, std::nullopt, 1.7f, -0.2f, 1919, 0},
        {"not a number is the edge", single, std::nullopt, nan, nan, 0, 0},
        {"display right of the primary, left edge", right_of_primary, DisplayRect{1920, 0, 1920, 1080}, 0.0f, 0.0f, 1920, 0},
        {"display right of the primary, right edge", right_of_primary, DisplayRect{1920, 0, 1920, 1080}, 1.0f, 1.0f, 3839, 1079},
        {"display left of the primary", left_of_primary, DisplayRect{-1280, 0, 1280, 1024}, 0.0f, 0.5f, -1280, 511.5},
        {"display left of the primary, right edge", left_of_primary, DisplayRect{-1280, 0, 1280, 1024}, 1.0f, 1.0f, -1, 1023},
        {"display of width 0", single, DisplayRect{100, 0, 0, 1080}, 0.9f, 0.0f, 100, 0},
        {"display of width 1", single, DisplayRect{100, 0, 1, 1080}, 0.9f, 0.0f, 100, 0},
        {"display reaching past the desktop", single, DisplayRect{1000, 500, 1920, 1080}, 1.0f, 1.0f, 1919, 1079},
        {"display left of the desktop", single, DisplayRect{-500, -500, 400, 400}, 0.5f, 0.5f, 0, 0},
        {"empty desktop", DesktopLayout{{10, 20, 0, 0}, {0, 0, 0, 0}}, std::nullopt, 0.5f, 0.5f, 10, 20},
    };
    for (const auto& c : cases) {
        const PointerPosition p = map_pointer(c.x, c.y, c.display, c.layout);
        EXPECT_DOUBLE_EQ(p.x, c.want_x) << c.what;
        EXPECT_DOUBLE_EQ(p.y, c.want_y) << c.what;
    }
}

TEST(WheelAmounts, ScaledRoundedAndLimited) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double delta;
        std::optional<std::int32_t> amount;
    };
    // The factor is 1.2, rounded: 0.5 gives 0.6 and so 1, while 0.3 gives 0.36 and so nothing.
    // Huge finite deltas stop at 1200, but infinities and NaN give no amount.
    const Case cases[] = {
        {100, 120},          {-100, -120},         {0.3, std::nullopt}, {-0.5, -1},
        {0.5, 1},            {0, std::nullopt},    {5000, 1200},        {-5000, -1200},
        {1e300, 1200},       {-1e300, -1200},      {inf, std::nullopt}, {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wheel_amount(c.delta), c.amount) << c.delta;
}

TEST(WheelAmounts, WholeNotchesKeepTheRemainderPerDirection) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> amounts;
        std::vector<std::int32_t> notches;
    };
    // A notch is 120. 250 gives 2 and keeps 10, which 110 completes to another. In {100, -60, -60}
    // the change of direction drops the 100; if it were kept, the sum would be -20 and no notch
    // would come. In the last case 7 is left over, and adding 2147483647 to it exceeds 32 bits.
    const Case cases[] = {
        {"one notch", {120}, {1}},
        {"halves add up", {60, 60}, {0, 1}},
        {"remainder carried", {250, 110}, {2, 1}},
        {"backwards", {-60, -60, -130}, {0, -1, -1}},
        {"a turn the other way starts afresh", {100, -60, -60}, {0, 0, -1}},
        {"the limit", {1200, -1200}, {10, -10}},
        {"no overflow", {2147483647, 2147483647}, {17895697, 17895697}},
    };
    for (const auto& c : cases) {
        // A new object for each case, since the remainder would otherwise leak into the next one.
        WheelNotches wheel;
        std::vector<std::int32_t> got;
        for (auto amount : c.amounts) got.push_back(wheel.take(amount));
        EXPECT_EQ(got, c.notches) << c.what;
    }
}

}  // namespace
}  // namespace corvane
