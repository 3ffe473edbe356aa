#pragma once
// The project's widgets: what ImGui lacks for this look (a hovered outline in brand red with a small
// expansion, filled buttons, framed cards with hand-drawn shadows, kickers, dot lines, the close
// glyph, links, a spinner, the option row). Each one reports itself to the probe under its label.
// Sizes are in points; the widgets put them through px().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/kit/fonts.hpp"

namespace corvane::app::kit {

// A colour as ImGui draws it now: 0xRRGGBB with the current style alpha (faded while disabled).
ImU32 colour(std::uint32_t rgb, float alpha = 1.0f);

// A label of `text` (drawn as it stands, never as a format).
void label(std::string_view text, FontFace face = FontFace::Sans, float size = body_text_size,
           std::optional<std::uint32_t> rgb = std::nullopt);
// A label that wraps at the available width.
void wrapped_label(std::string_view text, FontFace face = FontFace::Sans, float size = body_text_size,
                   std::optional<std::uint32_t> rgb = std::nullopt);
// Moves the cursor so that an item `item_width_px` wide sits in the middle of a row `row_width_px`
// wide that starts at the cursor.
void centre_next(float item_width_px, float row_width_px);
// A label of `text` in (face, size, rgb) centred in a row `row_width_px` wide; it wraps at that width
// and centres each line.
void centred_label(std::string_view text, FontFace face, float size, std::uint32_t rgb, float row_width_px);
// The small heading above a block: strong, at `size`, in `rgb`.
void kicker(std::string_view text, float size, std::uint32_t rgb);
// A filled dot of radius 4.5 centred in a 12 × 12 space, then the text.
void dot_line(std::uint32_t dot, std::string_view text, float size, std::uint32_t text_rgb);

// Extra vertical space of `points` beyond the one item spacing between two items.
void space(float points);

// How a button looks: the theme's default, or filled with a colour and labelled in another.
struct ButtonLook {
    std::optional<std::uint32_t> fill;  // none: the theme's default look
    std::uint32_t text = 0x172036;
    bool strong = false;
    bool frameless = false;
    float text_size = body_text_size;
};
ButtonLook default_look();
// Brand red, white text.
ButtonLook confirm_look(bool strong = false);

// A button; `size` in points, 0 in a dimension: fit the label (height: the interactive row height).
// "Label##id" shows Label. True when clicked.
bool button(std::string_view label, ImVec2 size = ImVec2(0, 0), const ButtonLook& look = default_look());
// A selectable label, highlighted while `selected`; true when clicked.
bool selectable(std::string_view text, bool selected);
// The width a button or selectable of `text` takes at the body size, in pixels.
float button_width(std::string_view text);
// The frameless "×" that clears something; true when clicked.
bool close_glyph_button(std::string_view id, std::uint32_t rgb, float size = body_text_size);
// A link in the theme's hyperlink colour, underlined while hovered; true when clicked.
bool link(std::string_view text);
// A hover text for the last item.
void hover_text(std::string_view text);
// A clickable label (an ID that copies itself on a click); true when clicked.
bool clickable_label(std::string_view text, FontFace face, float size, std::uint32_t rgb);

// A rotating arc. While one is drawn the window keeps animating (animation_wanted()).
void spinner(float radius_points, std::uint32_t rgb);
// Whether a widget drawn since the last call asked for animation frames; clears the request.
bool take_animation_request();

// A checkbox without a caption bound to `flag`, then the title (strong, ink, body size) over the hint
// (11, muted); only the box toggles. Then 4 points of space.
void option_row(bool& flag, std::string_view title, std::string_view hint);
void label_with_hint(std::string_view title, std::string_view hint);

// A framed area (fill, 1-px border, corner radius, shadow) around what is drawn between begin and
// end; its content starts `padding` points inside and is `content_width()` wide. Not nestable.
struct CardLook {
    std::uint32_t fill = 0xFFFFFF;
    std::optional<std::uint32_t> border;
    float radius = 0;
    float padding_x = 0;
    float padding_y = 0;
    float shadow = 0;  // points of shadow, black
    std::uint8_t shadow_alpha = 0;
};
// The white card of the home screens: border colour, corner radius 16, 22 points inside.
CardLook white_card_look(float shadow, std::uint8_t shadow_alpha);
void begin_card(const CardLook& look, float width);
// The plain framed card: white, a 1-px line in the border colour, corner radius 10, no shadow.
CardLook framed_card(float padding_x, float padding_y);
float card_content_width();
void end_card();

// Horizontal and vertical separators of the cards: a line in the border colour through the middle of
// a space of the given size (points).
void horizontal_rule(float width_px);
void vertical_rule(float height_points);

// A row that wraps: call before each item of `width_px` except the first; it goes on the same line
// when it fits in `row_width_px` from `row_start_x`, else below.
void same_line_or_wrap(float row_start_x, float row_width_px, float width_px);

// The extent (a width or a height, in pixels) that the part `id` of the current window took in the
// last frame, 0 before its first; for a layout that must know what follows before drawing it. Kept in
// ImGui's state storage of the window.
float last_frame_extent(std::string_view id);
void note_extent(std::string_view id, float extent_px);

// A shadow of `points` around the rectangle (min, max), drawn outside it only: it may be drawn over
// what lies beneath, after the rectangle or before it.
void draw_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float radius, float points, std::uint8_t alpha);

}  // namespace corvane::app::kit
