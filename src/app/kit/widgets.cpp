/*
 * Draws clickable, textual and decorative widgets with Dear ImGui by placing an invisible button
 * or dummy for layout and input, then painting over its rectangle through the window's draw list.
 * Painting adds no item, so after it hover queries and the probe report still refer to that button
 * or dummy. Cards are drawn in two halves, begin_card() and end_card(), which share one open-card
 * slot and split the draw list so that the background can be painted after the content. A spinner
 * raises a shared flag that take_animation_request() reads and clears.
 */
#include "app/kit/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/theme.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app::kit {

namespace {

// Raised by spinner() on each frame it draws and lowered by take_animation_request(), so the
// request lapses once no spinner is drawn.
bool animation_requested = false;

// What end_card() needs from begin_card(): start is the card's top left corner in screen
// coordinates and width is in pixels, while the look's lengths are still in points. There is no
// height, since it follows from the content.
struct OpenCard {
    CardLook look;
    ImVec2 start;
    float width = 0;
};
// Holds a value exactly between begin_card() and end_card(). It is a single slot, which is why a
// second card cannot be opened inside the first.
std::optional<OpenCard> open_card;

// The text before "##", as ImGui shows a label.
std::string_view shown_part(std::string_view label) {
    // "Save##file" gives "Save", and a label that starts with "##" gives an empty view. The result
    // points into the caller's text and ends without a terminator.
    const auto cut = label.find("##");
    return cut == std::string_view::npos ? label : label.substr(0, cut);
}

// Held is tested before hovered because a pressed widget is usually under the pointer too, and the
// pressed look has to win.
const WidgetLook& look_of(bool hovered, bool held) {
    const Theme& t = theme();
    if (held) return t.active;
    if (hovered) return t.hovered;
    return t.inactive;
}

// Passes both ends of the text, so a view cut out of a longer string draws correctly without a
// terminating zero.
void text_at(ImDrawList* draw, ImVec2 at, std::uint32_t rgb, std::string_view text) {
    draw->AddText(at, colour(rgb), text.data(), text.data() + text.size());
}

}  // namespace

// GetColorU32 multiplies in the style's alpha; colours packed by hand, as in draw_shadow(), have
// to do that themselves.
ImU32 colour(std::uint32_t rgb, float alpha) { return ImGui::GetColorU32(colors::vec(rgb, alpha)); }

void label(std::string_view text, FontFace face, float size, std::optional<std::uint32_t> rgb) {
    ImGui::PushFont(font(face, size));
    // Without a colour the text keeps the current style's. The pop below has the same condition,
    // as ImGui's colour stack must balance.
    if (rgb) ImGui::PushStyleColor(ImGuiCol_Text, colors::vec(*rgb));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (rgb) ImGui::PopStyleColor();
    ImGui::PopFont();
    probe_last_item(text, "text", rgb);
}

void wrapped_label(std::string_view text, FontFace face, float size, std::optional<std::uint32_t> rgb) {
    // A wrap position of 0 means the right edge of the window's content region, not a width of
    // zero.
    ImGui::PushTextWrapPos(0.0f);
    label(text, face, size, rgb);
    ImGui::PopTextWrapPos();
}

void centre_next(float item_width_px, float row_width_px) {
    // A 40-pixel item in a 100-pixel row moves right by 30. An item wider than the row gives a
    // negative gap, which the max turns into 0, so it starts at the row's left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (row_width_px - item_width_px) / 2));
}

// Breaks and paints the lines itself, since each one needs its own x, and only then reserves
// layout space with a single dummy. Empty text skips the loop and reserves a zero-sized item.
void centred_label(std::string_view text, FontFace face, float size, std::uint32_t rgb, float row_width_px) {
    ImFont* face_font = font(face, size);
    ImGui::PushFont(face_font);
    const float line_height = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const char* next = text.data();
    const char* const end = text.data() + text.size();
    float height = 0;
    float widest = 0;
    while (next < end) {
        // The scale of 1 measures at the font's own size, which fits because font() is asked for
        // the face at this size.
        const char* cut = face_font->CalcWordWrapPositionA(1.0f, next, end, row_width_px);
        // Narrower than one character: one character per line rather than none.
        if (cut == next) {
            // Moving at least one byte keeps the loop from standing still. The next loop then
            // passes over UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte "é" (C3 A9) is
            // not split.
            ++cut;
            while (cut < end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
        }
        // Trailing spaces are left out of the measured width; counted, they would push the visible
        // text left of the centre.
        const char* line_end = cut;
        while (line_end > next && line_end[-1] == ' ') --line_end;
        const float width = ImGui::CalcTextSize(next, line_end).x;
        widest = std::max(widest, width);
        text_at(draw, ImVec2(std::round(at.x + std::max(0.0f, (row_width_px - width) / 2)), at.y + height), rgb,
                std::string_view(next, static_cast<std::size_t>(line_end - next)));
        height += line_height;
        // Blanks at the break are dropped, so that the next line does not begin with a space that
        // would upset its centring.
        next = cut;
        while (next < end && (*next == ' ' || *next == '\n')) ++next;
    }
    ImGui::PopFont();
    // The item is the text's own box, so that the probe sees where it is.
    ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(0.0f, (row_width_px - widest) / 2), at.y));
    ImGui::Dummy(ImVec2(widest, height));
    probe_last_item(text, "text", rgb);
}

void kicker(std::string_view text, float size, std::uint32_t rgb) { label(text, FontFace::SansBold, size, rgb); }

void dot_line(std::uint32_t dot, std::string_view text, float size, std::uint32_t text_rgb) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushFont(font(FontFace::Sans, size));
    // The line height depends on the pushed font, so it is measured here, before label() pushes
    // the same font again to draw.
    const float line = ImGui::GetTextLineHeight();
    ImGui::PopFont();
    const float box = px(12);
    const float row = std::max(box, line);
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + box / 2, at.y + row / 2), px(4.5f), colour(dot), 16);
    ImGui::Dummy(ImVec2(box, row));
    ImGui::SameLine(0, px(6));
    // SameLine supplies the x after the gap, while y is set anew to centre the text: with a
    // 12-pixel box and a 10-pixel line, the text starts 1 pixel down.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y + (row - line) / 2));
    label(text, FontFace::Sans, size, text_rgb);
}

// A dummy item would add its own item spacing on top: the cursor moves instead.
void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points)); }

ButtonLook default_look() { return ButtonLook{}; }

// Filled by position (fill, text, strong, frameless), so reordering the fields of ButtonLook would
// change this look. The text size keeps its default.
ButtonLook confirm_look(bool strong) { return ButtonLook{colors::brand_red, colors::white, strong, false}; }

bool button(std::string_view text, ImVec2 size, const ButtonLook& look) {
    // The ID uses the whole text, including what follows "##", so buttons with equal captions can
    // be told apart. The copy also supplies the terminator that InvisibleButton needs.
    const std::string id(text);
    const std::string_view shown = shown_part(text);
    ImGui::PushFont(font(look.strong ? FontFace::SansBold : FontFace::Sans, look.text_size));
    const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // Given sizes are points and go through px(); the text size, padding and frame height are
    // already pixels and must not be scaled again. Each dimension is chosen separately, so a fixed
    // width can go with a fitted height.
    const ImVec2 box(size.x > 0 ? px(size.x) : text_size.x + padding.x * 2,
                     size.y > 0 ? px(size.y) : ImGui::GetFrameHeight());
    const bool clicked = ImGui::InvisibleButton(id.c_str(), box);
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const WidgetLook& state = look_of(hovered, held);
    // Only the painted rectangle grows. The item keeps its size, so neighbours do not shift and
    // the clickable area stays the same under the pointer.
    rect.Expand(px(state.expansion));
    const float radius = px(state.radius);
    if (!look.frameless) {
        std::uint32_t fill = look.fill.value_or(state.fill);
        // A filled button darkens a little under the pointer instead of taking the theme's grey.
        const float alpha = look.fill && (hovered || held) ? 0.88f : 1.0f;
        draw->AddRectFilled(rect.Min, rect.Max, colour(fill, alpha), radius);
        if (state.outline_width > 0)
            draw->AddRect(rect.Min, rect.Max, colour(state.outline), radius, 0, px(state.outline_width));
    }
    // look.text counts only for filled or frameless buttons; a default button takes the inactive
    // foreground in every state.
    const std::uint32_t text_rgb = look.fill || look.frameless ? look.text : theme().inactive.foreground;
    text_at(draw,
            ImVec2(std::round(rect.GetCenter().x - text_size.x / 2), std::round(rect.GetCenter().y - text_size.y / 2)),
            text_rgb, shown);
    ImGui::PopFont();
    probe_last_item(shown, "button", look.fill);
    return clicked;
}

bool selectable(std::string_view text, bool selected) {
    const std::string id(text);
    const std::string_view shown = shown_part(text);
    const ImVec2 text_size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // Uses the font current at the call and pushes none, so the caller's font decides the box as
    // well as the text.
    const ImVec2 box(text_size.x + padding.x * 2, ImGui::GetFrameHeight());
    const bool clicked = ImGui::InvisibleButton(id.c_str(), box);
    const bool hovered = ImGui::IsItemHovered();
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Selection takes precedence over hover in the fill, so a selected entry looks the same with
    // or without the pointer on it.
    if (selected || hovered) {
        draw->AddRectFilled(rect.Min, rect.Max, colour(selected ? colors::light_red : colors::page), px(4));
    }
    text_at(draw, ImVec2(rect.Min.x + padding.x, std::round(rect.GetCenter().y - text_size.y / 2)),
            selected ? colors::brand_red : colors::ink, shown);
    probe_last_item(shown, "selectable", std::nullopt, selected);
    return clicked;
}

float button_width(std::string_view text) {
    const std::string_view shown = shown_part(text);
    // Measures in the current font, whereas button() pushes its own. The widths agree only if the
    // caller has the button's face and size pushed.
    return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool close_glyph_button(std::string_view id, std::uint32_t rgb, float size) {
    const std::string label = std::string("×##") + std::string(id);
    ImGui::PushFont(font(FontFace::Sans, size));
    const ImVec2 glyph = ImGui::CalcTextSize("×");
    // The extra 8 by 4 points are split evenly by the 4 and 2 point offsets below, which centres
    // the glyph in a larger click area.
    const bool clicked = ImGui::InvisibleButton(label.c_str(), ImVec2(glyph.x + px(8), glyph.y + px(4)));
    const ImVec2 min = ImGui::GetItemRectMin();
    text_at(ImGui::GetWindowDrawList(), ImVec2(min.x + px(4), min.y + px(2)), rgb, "×");
    ImGui::PopFont();
    probe_last_item(std::string("×") + std::string(id), "button");
    return clicked;
}

bool link(std::string_view text) {
    // The text is both ID and caption, and a "##" in it is shown, unlike in button().
    const std::string id(text);
    const ImVec2 size = ImGui::CalcTextSize(id.c_str());
    const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
    const ImVec2 min = ImGui::GetItemRectMin();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    text_at(draw, min, theme().hyperlink, text);
    if (ImGui::IsItemHovered()) {
        draw->AddLine(ImVec2(min.x, min.y + size.y), ImVec2(min.x + size.x, min.y + size.y), colour(theme().hyperlink),
                      px(1));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    probe_last_item(text, "link");
    return clicked;
}

void hover_text(std::string_view text) {
    // Refers to the item submitted last, so it belongs directly after its widget. The flag lets a
    // disabled widget still explain itself.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(px(320));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool clickable_label(std::string_view text, FontFace face, float size, std::uint32_t rgb) {
    ImGui::PushFont(font(face, size));
    // The suffix gives this label another ID than a button with the same text in the same ID
    // scope. Two clickable labels with equal text there still need a PushID around them.
    const std::string id = std::string(text) + "##clicavel";
    const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const bool clicked = ImGui::InvisibleButton(id.c_str(), extent);
    text_at(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), rgb, text);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopFont();
    probe_last_item(text, "label", rgb);
    return clicked;
}

void spinner(float radius_points, std::uint32_t rgb) {
    const float radius = px(radius_points);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(radius * 2, radius * 2));
    const ImVec2 centre(at.x + radius, at.y + radius);
    // The angle grows by 6 radians a second, about one turn every 1.05 seconds. It comes from the
    // clock, so the speed does not depend on the frame rate.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Three quarters of a circle. The radius is drawn in by 1.5 points because half of the
    // 2.5-point stroke, 1.25, lies outside the path and would otherwise leave the dummy's box.
    draw->PathArcTo(centre, radius - px(1.5f), start, start + IM_PI * 1.5f, 24);
    draw->PathStroke(colour(rgb), 0, px(2.5f));
    probe_last_item("spinner", "spinner");
    animation_requested = true;
}

bool take_animation_request() { return std::exchange(animation_requested, false); }

void label_with_hint(std::string_view title, std::string_view hint) {
    // The group makes the hint start under the title even when the pair follows something on the
    // same line, as in option_row().
    ImGui::BeginGroup();
    label(title, FontFace::SansBold, body_text_size, colors::ink);
    wrapped_label(hint, FontFace::Sans, 11, colors::muted);
    ImGui::EndGroup();
}

void option_row(bool& flag, std::string_view title, std::string_view hint) {
    // The leading "##" hides the caption, and the title makes the ID, so titles must differ within
    // one ID scope.
    const std::string id = std::string("##") + std::string(title);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, px(1));
    ImGui::Checkbox(id.c_str(), &flag);
    ImGui::PopStyleVar();
    // Reported after Checkbox has run, so flag already holds this frame's click, and before the
    // labels replace the checkbox as the last item.
    probe_last_item(title, "checkbox", std::nullopt, flag);
    ImGui::SameLine();
    label_with_hint(title, hint);
    space(4);
}

float last_frame_extent(std::string_view id) {
    // The key depends on the ID stack and the storage belongs to the current window, so reading
    // and noting must happen in the same window and ID scope to meet.
    return ImGui::GetStateStorage()->GetFloat(ImGui::GetID(id.data(), id.data() + id.size()), 0);
}

void note_extent(std::string_view id, float extent_px) {
    ImGui::GetStateStorage()->SetFloat(ImGui::GetID(id.data(), id.data() + id.size()), extent_px);
}

void draw_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float radius, float points, std::uint8_t alpha) {
    const float size = px(points);
    if (size <= 0 || alpha == 0) return;
    // The rings are clipped to the four bands around the rectangle, so that the shadow can be drawn
    // after what it surrounds (over a picture beneath) without darkening the rectangle itself.
    constexpr float far = 8192;
    // Each band is left, top, right, bottom. The upper and lower ones span the full width and the
    // side ones only min.y to max.y, so no corner is painted twice.
    const ImVec4 bands[] = {{-far, -far, far, min.y}, {-far, max.y, far, far}, {-far, min.y, min.x, max.y},
                            {max.x, min.y, far, max.y}};
    // One ring per pixel of size, rounded up: a size of 12.4 gives 13 rings.
    const int steps = std::max(1, static_cast<int>(std::ceil(size)));
    for (const ImVec4& band : bands) {
        // By default this replaces the current clip rectangle rather than intersecting it, so the
        // shadow may reach beyond the window's own clip area.
        draw->PushClipRect(ImVec2(band.x, band.y), ImVec2(band.z, band.w));
        for (int i = 1; i <= steps; ++i) {
            // Runs up to 1, so the outermost ring has alpha 0. With alpha 40 and 10 steps, ring 1
            // gets 40 × 0.81 × 2 / 10 × 3 = 19.4 and ring 5 gets 6.
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            // Fading as a square of the distance: soft at the rim.
            const float a = static_cast<float>(alpha) * (1.0f - t) * (1.0f - t) * 2.0f / static_cast<float>(steps) * 3.0f;
            const float grow = static_cast<float>(i);
            // The rings sit a quarter of the size lower than the rectangle, 3 pixels for a size of
            // 12, which makes the shadow heavier below.
            draw->AddRect(ImVec2(min.x - grow, min.y - grow + size * 0.25f),
                          ImVec2(max.x + grow, max.y + grow + size * 0.25f),
                          IM_COL32(0, 0, 0, static_cast<int>(std::min(255.0f, a * ImGui::GetStyle().Alpha))),
                          radius + grow, 0, 1.0f);
        }
        draw->PopClipRect();
    }
}

CardLook white_card_look(float shadow, std::uint8_t shadow_alpha) {
    CardLook look;
    look.fill = colors::white;
    look.border = colors::border;
    look.radius = 16;
    look.padding_x = 22;
    look.padding_y = 22;
    look.shadow = shadow;
    look.shadow_alpha = shadow_alpha;
    return look;
}

// Every call needs an end_card() in the same window, since the draw list stays split and the group
// open until then. The width is in pixels, unlike the paddings.
void begin_card(const CardLook& look, float width) {
    IM_ASSERT(!open_card && "cards do not nest");
    open_card = OpenCard{look, ImGui::GetCursorScreenPos(), width};
    // The background needs a height that only the content can give. The content therefore goes to
    // channel 1 now, and end_card() paints channel 0 behind it.
    ImGui::GetWindowDrawList()->ChannelsSplit(2);
    ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(open_card->start.x + px(look.padding_x), open_card->start.y + px(look.padding_y)));
    ImGui::BeginGroup();
}

CardLook framed_card(float padding_x, float padding_y) {
    CardLook look;
    look.fill = colors::white;
    look.border = colors::border;
    look.radius = 10;
    look.padding_x = padding_x;
    look.padding_y = padding_y;
    return look;
}

// A card 400 pixels wide with 22 points of padding has 356 left at scale 1. Outside a card the
// result is 0.
float card_content_width() { return open_card ? open_card->width - px(open_card->look.padding_x) * 2 : 0.0f; }

// Needs a card opened by begin_card(), as the slot is read without a test.
void end_card() {
    ImGui::EndGroup();
    const OpenCard card = *open_card;
    open_card.reset();
    // The group just ended is the last item, so its lower edge is where the content stopped.
    // Another item in between would give a wrong card height.
    const ImVec2 content_max = ImGui::GetItemRectMax();
    const ImVec2 min = card.start;
    const ImVec2 max(min.x + card.width, content_max.y + px(card.look.padding_y));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Within the background channel the order is shadow, fill, border, each over the one before.
    draw->ChannelsSetCurrent(0);
    const float radius = px(card.look.radius);
    draw_shadow(draw, min, max, radius, card.look.shadow, card.look.shadow_alpha);
    draw->AddRectFilled(min, max, colour(card.look.fill), radius);
    if (card.look.border) draw->AddRect(min, max, colour(*card.look.border), radius, 0, px(1));
    // Joins the channels in index order, which places the background beneath content that was
    // drawn earlier.
    draw->ChannelsMerge();
    // Goes back to the corner and claims the whole card as one item, so that what follows is laid
    // out below the padding and the card itself becomes the last item.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
}

void horizontal_rule(float width_px) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width_px, px(1)));
    // Half a point down is the middle of the reserved space, so a stroke 1 point thick fills it
    // exactly.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + px(0.5f)), ImVec2(at.x + width_px, at.y + px(0.5f)),
                                        colour(colors::border), px(1));
}

void vertical_rule(float height_points) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(px(1), px(height_points)));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + px(0.5f), at.y), ImVec2(at.x + px(0.5f), at.y + px(height_points)),
                                        colour(colors::border), px(1));
}

void same_line_or_wrap(float row_start_x, float row_width_px, float width_px) {
    ImGui::SameLine();
    const float x = ImGui::GetCursorScreenPos().x;
    // Both sides are screen coordinates. With a row from 10, 300 wide, and x at 250, an item of 60
    // ends at 310 and stays, while one of 80 wraps. After SameLine, NewLine only ends the current
    // line and leaves no blank one.
    if (x + width_px > row_start_x + row_width_px) ImGui::NewLine();
}

}  // namespace corvane::app::kit
