/*
 * Splits a window into panels and opens a child region in each. The take_ functions shrink the
 * area they are given, so the order of the cuts decides which panel gets the corners.
 * begin_panel() paints on the surrounding window's draw list, then moves the cursor and opens the
 * child, which end_panel() must close.
 */
#include "app/kit/panels.hpp"

#include <algorithm>

#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

// From an area 0 to 100 high, a size of 30 returns 0 to 30 and leaves 30 to 100. A size of 120 is
// cut to 100 and leaves an empty area, never an inverted one.
ImRect take_top(ImRect& area, float size) {
    const float y = std::min(area.Min.y + size, area.Max.y);
    ImRect strip(area.Min, ImVec2(area.Max.x, y));
    area.Min.y = y;
    return strip;
}

// Measured from the far edge: 30 off an area 0 to 100 high returns 70 to 100 and leaves 0 to 70.
ImRect take_bottom(ImRect& area, float size) {
    const float y = std::max(area.Max.y - size, area.Min.y);
    ImRect strip(ImVec2(area.Min.x, y), area.Max);
    area.Max.y = y;
    return strip;
}

ImRect take_left(ImRect& area, float size) {
    const float x = std::min(area.Min.x + size, area.Max.x);
    ImRect strip(area.Min, ImVec2(x, area.Max.y));
    area.Min.x = x;
    return strip;
}

ImRect take_right(ImRect& area, float size) {
    const float x = std::max(area.Max.x - size, area.Min.x);
    ImRect strip(ImVec2(x, area.Min.y), area.Max);
    area.Max.x = x;
    return strip;
}

void begin_panel(const char* id, const ImRect& rect, std::uint32_t fill, const Margins& margins, BorderLine border,
                 ImGuiWindowFlags flags, PanelFill drawn) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (drawn == PanelFill::Drawn) draw->AddRectFilled(rect.Min, rect.Max, colors::u32(fill));
    const ImU32 line = colors::u32(colors::border);
    // The line lies inside the rectangle and is painted after the fill, which would otherwise
    // cover it.
    const float w = px(1);
    switch (border) {
        case BorderLine::None: break;
        case BorderLine::Top: draw->AddRectFilled(rect.Min, ImVec2(rect.Max.x, rect.Min.y + w), line); break;
        case BorderLine::Bottom: draw->AddRectFilled(ImVec2(rect.Min.x, rect.Max.y - w), rect.Max, line); break;
        case BorderLine::Left: draw->AddRectFilled(rect.Min, ImVec2(rect.Min.x + w, rect.Max.y), line); break;
        case BorderLine::Right: draw->AddRectFilled(ImVec2(rect.Max.x - w, rect.Min.y), rect.Max, line); break;
    }
    // The probe gets the whole rectangle, margins included, and the fill colour even when the
    // content does the filling.
    if (UiProbe* probe = attached_probe()) {
        ProbeWidget widget = UiProbe::widget(id, "panel", rect.Min, rect.Max);
        widget.fill = fill;
        probe->record(std::move(widget));
    }

    const ImVec2 inner_min(rect.Min.x + margins.left, rect.Min.y + margins.top);
    // Margins wider than the panel must not give a negative size, which ImGui would read as a
    // distance from the far edge.
    const ImVec2 inner_size(std::max(0.0f, rect.GetWidth() - margins.left - margins.right),
                            std::max(0.0f, rect.GetHeight() - margins.top - margins.bottom));
    ImGui::SetCursorScreenPos(inner_min);
    // The margins are already in the position and size. The style is popped right after
    // BeginChild, so windows opened by the content keep their normal padding.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild(id, inner_size, false, flags | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
}

// EndChild is due even when BeginChild reported the child as not visible, so every begin_panel()
// needs this call.
void end_panel() { ImGui::EndChild(); }

void fill_around(ImDrawList& draw, const ImRect& area, const ImRect& hole, std::uint32_t fill) {
    const ImU32 colour = colors::u32(fill);
    ImRect inside = hole;
    // Clamps both corners into the area, so a hole wholly outside it collapses and counts as
    // empty.
    inside.ClipWithFull(area);
    if (inside.GetWidth() <= 0 || inside.GetHeight() <= 0) {
        draw.AddRectFilled(area.Min, area.Max, colour);
        return;
    }
    const auto band = [&](ImVec2 min, ImVec2 max) {
        if (max.x > min.x && max.y > min.y) draw.AddRectFilled(min, max, colour);
    };
    // Top and bottom take the full width, left and right only the hole's height, so no pixel is
    // painted twice. For an area of 100 by 100 and a hole from (20, 30) to (60, 70), the left band
    // is 20 by 40 and the right one 40 by 40.
    band(area.Min, ImVec2(area.Max.x, inside.Min.y));
    band(ImVec2(area.Min.x, inside.Max.y), area.Max);
    band(ImVec2(area.Min.x, inside.Min.y), ImVec2(inside.Min.x, inside.Max.y));
    band(ImVec2(inside.Max.x, inside.Min.y), ImVec2(area.Max.x, inside.Max.y));
}

}  // namespace corvane::app
