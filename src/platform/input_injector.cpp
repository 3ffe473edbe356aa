/*
 * Converts peer input into system terms: pointer fractions into desktop pixels, and wheel deltas
 * into limited amounts or whole notches. The functions here keep no state, except that
 * WheelNotches carries a remainder between calls.
 */
#include "platform/input_injector.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

double clamp_fraction(float fraction) {
    // A NaN would pass through std::clamp unchanged, so it is sent to the left or top edge.
    if (std::isnan(fraction)) return 0.0;
    return std::clamp(static_cast<double>(fraction), 0.0, 1.0);
}

double map_axis(float fraction, std::int32_t origin, std::uint32_t size, std::int32_t virtual_origin,
                std::uint32_t virtual_size) {
    // One less than the size, so that fraction 1 lands on the last pixel: origin 1920 and width
    // 1920 give 3839.
    const double span = size == 0 ? 0.0 : static_cast<double>(size) - 1.0;
    const double p = static_cast<double>(origin) + clamp_fraction(fraction) * span;
    // The minimum of 1 keeps the upper bound from falling below the lower, which std::clamp does
    // not allow.
    const double last = static_cast<double>(virtual_origin) + static_cast<double>(std::max<std::uint32_t>(virtual_size, 1)) - 1.0;
    return std::clamp(p, static_cast<double>(virtual_origin), last);
}

}  // namespace

PointerPosition map_pointer(float x, float y, const std::optional<DisplayRect>& display, const DesktopLayout& layout) {
    const DisplayRect& target = display ? *display : layout.primary;
    const DisplayRect& desktop = layout.virtual_desktop;
    return {map_axis(x, target.x, target.width, desktop.x, desktop.width),
            map_axis(y, target.y, target.height, desktop.y, desktop.height)};
}

std::optional<std::int32_t> wheel_amount(double delta) {
    if (!std::isfinite(delta)) return std::nullopt;
    const double limit = WHEEL_LIMIT;
    // Limiting before the cast keeps it in range. A delta of 100 gives 120, one notch; 0.4 gives
    // 0.48, which rounds to 0 and yields none.
    const auto amount = static_cast<std::int32_t>(std::clamp(std::round(delta * WHEEL_SCALE), -limit, limit));
    if (amount == 0) return std::nullopt;
    return amount;
}

std::int32_t WheelNotches::take(std::int32_t amount) {
    if ((amount < 0 && remainder_ > 0) || (amount > 0 && remainder_ < 0)) remainder_ = 0;
    remainder_ += amount;
    // Division truncates towards zero, so the remainder keeps its sign: 80 and 80 give 0, then 1
    // with 40 left; a following -150 drops the 40, gives -1 and leaves -30.
    const std::int64_t notches = remainder_ / WHEEL_NOTCH;
    remainder_ -= notches * WHEEL_NOTCH;
    return static_cast<std::int32_t>(notches);
}

}  // namespace corvane
