#pragma once
// The main window is one full-window host window split by hand into panels: each panel is a
// rectangle taken off an edge of the remaining area, filled, with an optional 1-px border line, and
// its content drawn inside margins in a child region.

#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

namespace corvane::app {

struct Margins {
    float left = 0, right = 0, top = 0, bottom = 0;
};

enum class BorderLine : std::uint8_t { None, Top, Bottom, Left, Right };

// Whether the panel fills its rectangle, or its content does: content that covers most of the panel
// fills only the rest, as software GL pays for every pixel drawn twice.
enum class PanelFill : std::uint8_t { Drawn, LeftToContent };

// Cuts a strip of `size` off one edge of `area` and returns it.
ImRect take_top(ImRect& area, float size);
ImRect take_bottom(ImRect& area, float size);
ImRect take_left(ImRect& area, float size);
ImRect take_right(ImRect& area, float size);

// Opens the panel `id` over `rect` (reported to the probe as a "panel"); its content follows until
// end_panel(). Sizes are in pixels (already through px()).
void begin_panel(const char* id, const ImRect& rect, std::uint32_t fill, const Margins& margins,
                 BorderLine border = BorderLine::None, ImGuiWindowFlags flags = ImGuiWindowFlags_None,
                 PanelFill drawn = PanelFill::Drawn);
void end_panel();

// Fills `area` but for `hole` (an empty hole fills it all).
void fill_around(ImDrawList& draw, const ImRect& area, const ImRect& hole, std::uint32_t fill);

}  // namespace corvane::app
