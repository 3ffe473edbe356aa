#pragma once
// The visual theme: a light look whose values replace the toolkit's own. ImGuiStyle takes what it can
// hold; the rest (outlines and expansion per widget state, shadows, link and message colours) is kept
// in Theme for the widget kit, which draws them itself.

#include <cstdint>

#include <imgui.h>

namespace corvane::app {

// The look of widgets in one interaction state.
struct WidgetLook {
    std::uint32_t fill;
    float outline_width;
    std::uint32_t outline;
    float foreground_width;
    std::uint32_t foreground;
    float radius;
    float expansion;
};

struct Shadow {
    float size;
    std::uint8_t alpha;  // black at this alpha
};

struct Theme {
    WidgetLook noninteractive{0xF8F8F8, 1, 0xBEBEBE, 1, 0x505050, 2, 0};
    WidgetLook inactive{0xE6E6E6, 0, 0, 1, 0x3C3C3C, 2, 0};
    WidgetLook hovered{0xDCDCDC, 1, 0xEF2329, 1.5f, 0x000000, 3, 1};
    WidgetLook active{0xA5A5A5, 1, 0x000000, 2, 0x000000, 2, 1};
    WidgetLook open{0xDCDCDC, 1, 0xA0A0A0, 1, 0x000000, 2, 0};
    std::uint32_t selection_fill = 0xEF2329;
    std::uint32_t selection_stroke = 0xFFFFFF;
    std::uint32_t hyperlink = 0xC4161C;
    std::uint8_t faint_background_add = 5;
    std::uint32_t text_field_background = 0xFFFFFF;
    std::uint32_t code_background = 0xE6E6E6;
    std::uint32_t warning_text = 0xFF6400;
    std::uint32_t error_text = 0xFF0000;
    float window_radius = 10;
    std::uint32_t window_fill = 0xFFFFFF;
    float window_outline_width = 1;
    std::uint32_t window_outline = 0xE2E7EE;
    Shadow window_shadow{32, 16};
    float menu_radius = 6;
    Shadow popup_shadow{16, 20};
    std::uint32_t panel_fill = 0xF3F6FA;
    float text_cursor_width = 2;
    std::uint32_t text_cursor = 0x00537D;
    float resize_corner = 12;
    float clip_margin = 3;
    ImVec2 item_spacing{8, 6};
    ImVec2 button_padding{12, 6};
};

// The theme's values, in points.
const Theme& theme();

// Resets `style` to the theme at `scale` pixels per point.
void apply_theme(ImGuiStyle& style, float scale);

}  // namespace corvane::app
