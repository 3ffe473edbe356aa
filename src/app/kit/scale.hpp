#pragma once
// The one UI scale: every size the screens write is in logical points and goes through px().

#include <optional>

namespace corvane::app {

void set_ui_scale(float scale);
float ui_scale();

inline float px(float points) { return points * ui_scale(); }

// CORVANE_UI_SCALE, when it holds a number between 0.5 and 4: it replaces the window system's scale.
std::optional<float> ui_scale_override();

}  // namespace corvane::app
