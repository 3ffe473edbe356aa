/*
 * Keeps the scale that px() multiplies by, 1 until it is set, and reads the override from the
 * environment. Reading the override does not apply it.
 */
#include "app/kit/scale.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace corvane::app {

namespace {
float current_scale = 1.0f;
}

void set_ui_scale(float scale) { current_scale = scale; }

float ui_scale() { return current_scale; }

std::optional<float> ui_scale_override() {
    const char* text = std::getenv("CORVANE_UI_SCALE");
    if (text == nullptr) return std::nullopt;
    float value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, error] = std::from_chars(text, end, value);
    // The whole text must be a number: "1.5x" stops before the x and is refused. The negated range
    // test also refuses NaN.
    if (error != std::errc() || ptr != end || !(value >= 0.5f && value <= 4.0f)) return std::nullopt;
    return value;
}

}  // namespace corvane::app
