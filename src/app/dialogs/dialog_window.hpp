#pragma once
// The one look of every prompt and dialog: an ordinary window (not an ImGui popup, so that two prompts
// can show at once) 440 points wide, centred on the application window every frame, framed with the
// theme's fill, border and a drawn shadow, its content starting with a kicker and a title.

#include <string_view>

namespace corvane::app {

// Opens the window whose id is "modal" with `kicker`, draws the kicker (10, strong, brand red), the
// title (20, strong, ink) and 8 points of space. Always pair with end_dialog_window().
void begin_dialog_window(std::string_view kicker, std::string_view title);
void end_dialog_window();

// A button row: as wide as the content, buttons left to right at the interactive row height.
float dialog_content_width();

}  // namespace corvane::app
