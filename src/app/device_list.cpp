// The device list's drawing: table rows or a grid of cards, their buttons, and the search field.

#include <algorithm>
#include <cmath>

#include "app/device_list.hpp"
#include "app/id_format.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/ui_probe.hpp"
#include "platform/unicode_text.hpp"

namespace corvane::app {

namespace {

namespace T = device_list_text;
using Action = std::optional<DeviceCardAction>;

constexpr std::uint32_t offline_connect_fill = 0xD6787C;
constexpr std::uint32_t icon_hover_fill = 0xEAEFF6;
constexpr std::uint32_t screen_fill = 0x34405C;
// Column edges as fractions of the row width: column i runs from entry i to entry i + 1, so six
// edges make five columns. In a row 1000 wide, column 1 runs from 300 to 520. The header loop
// indexes this array too, so T::headers must not outgrow it.
constexpr float column_starts[] = {0.0f, 0.30f, 0.52f, 0.63f, 0.77f, 1.0f};
// Unscaled points. The step is the card width plus a gap of 12: 252 + 12 = 264.
constexpr float card_width = 252, card_height = 172, card_step = 264;

// `a` is in pixels while x and y are unscaled points; passing a pixel distance here would scale it
// twice.
ImVec2 offset(ImVec2 a, float x, float y) { return ImVec2(a.x + px(x), a.y + px(y)); }

// A text painted at `at` inside the current clip rectangle, reported to the probe as a label.
void cell_text(ImVec2 at, float right, std::string_view text, FontFace face, float size, std::uint32_t rgb) {
    kit::ellipsis_text(ImGui::GetWindowDrawList(), at, right, text, face, size, rgb);
    if (UiProbe* probe = attached_probe()) {
        const ImVec2 measured = kit::text_size(text, face, size);
        // The recorded right edge stops at `right`, as the painted text does, so a long name is
        // not reported wider than its cell.
        probe->record(UiProbe::widget(std::string(text), "text", at,
                                      ImVec2(std::min(at.x + measured.x, right), at.y + measured.y)));
    }
}

// Paints only and takes no layout space, so callers leave 40 points of width for it. The white
// disc under the status dot is 1.5 points larger in radius, which sets the dot off from the
// monitor.
void paint_device_icon(ImVec2 slot, std::uint32_t status) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 b = offset(slot, 0, 2);
    const ImVec2 monitor_max = offset(b, 36, 24);
    draw->AddRectFilled(b, monitor_max, kit::colour(colors::ink), px(4));
    draw->AddRectFilled(offset(b, 3, 3), offset(monitor_max, -3, -3), kit::colour(screen_fill), px(2));
    draw->AddRectFilled(offset(b, 18 - 7, 28 - 1.5f), offset(b, 18 + 7, 28 + 1.5f), kit::colour(colors::ink), px(1));
    const ImVec2 dot = offset(b, 35, 1);
    draw->AddCircleFilled(dot, px(5.5f), kit::colour(colors::white), 16);
    draw->AddCircleFilled(dot, px(4), kit::colour(status), 16);
}

// The slot is 12 points square with the dot at its centre; callers use that size to place the text
// beside it.
void paint_status_dot(ImVec2 slot_min, std::uint32_t rgb) {
    ImGui::GetWindowDrawList()->AddCircleFilled(offset(slot_min, 6, 6), px(4.5f), kit::colour(rgb), 16);
}

// One 30 × 30 icon button at `at`; true when clicked.
bool paint_menu_item_icon(ImVec2 at, bool danger, std::string_view id, std::string_view hint) {
    ImGui::SetCursorScreenPos(at);
    const ImVec2 size(px(30), px(30));
    // The button comes before the painting because the colours depend on its hover state. Its ID
    // repeats from entry to entry and stays unique through the index that show_device_list pushes.
    const bool clicked = ImGui::InvisibleButton(std::string(id).c_str(), size);
    const bool hovered = ImGui::IsItemHovered();
    probe_last_item(hint, "button");
    kit::hover_text(hint);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max(at.x + size.x, at.y + size.y);
    draw->AddRectFilled(at, max, kit::colour(hovered ? icon_hover_fill : colors::white), px(6));
    draw->AddRect(at, max, kit::colour(colors::border), px(6), 0, px(1));
    const ImVec2 c(at.x + size.x / 2, at.y + size.y / 2);
    // The danger colour appears only under the pointer; at rest both icons are muted.
    const ImU32 ink = kit::colour(hovered ? (danger ? colors::danger : colors::ink) : colors::muted);
    const float w = px(1.6f);
    auto line = [&](float x0, float y0, float x1, float y1) { draw->AddLine(offset(c, x0, y0), offset(c, x1, y1), ink, w); };
    if (danger) {
        // A bin: the lid, the handle above it in three strokes, then the body as a rectangle.
        line(-5, -3, 5, -3);
        line(-2, -3, -2, -5);
        line(2, -3, 2, -5);
        line(-2, -5, 2, -5);
        draw->AddRect(offset(c, -4, -3), offset(c, 4, 6), ink, px(1), 0, w);
    } else {
        // Four strokes that close into a slanted pencil shape, ending where they began.
        line(-5, 5, 4, -4);
        line(4, -4, 6, -2);
        line(6, -2, -3, 7);
        line(-3, 7, -5, 5);
    }
    return clicked;
}

// Gives a button's width before it is drawn, which right-to-left placement needs: text 60 wide
// with padding of 8 gives 76. `strong` has to match the face the button is drawn in, or neighbours
// overlap or drift apart.
float button_width(std::string_view text, bool strong) {
    return kit::text_size(text, strong ? FontFace::SansBold : FontFace::Sans, body_text_size).x +
           ImGui::GetStyle().FramePadding.x * 2;
}

float button_height() { return ImGui::GetFrameHeight(); }

void show_connect_button(const DeviceCardModel& model, ImVec2 at, Action& action) {
    ImGui::SetCursorScreenPos(at);
    kit::ButtonLook look = kit::confirm_look(true);
    // The fill shows whether the device is online, but an offline one can still be pressed. Only a
    // missing code disables the button.
    look.fill = model.online ? colors::brand_red : offline_connect_fill;
    ImGui::BeginDisabled(!model.has_code);
    if (kit::button(T::connect, ImVec2(0, 0), look)) action = device_action::Connect{model.code};
    ImGui::EndDisabled();
}

// The remove and rename icons, the remove icon's right edge at `right`.
void show_device_context_menu(const DeviceCardModel& model, float right, float top, Action& action) {
    // Only entries with a saved name can be renamed or removed. show_device_actions reserves room
    // for the icons on the same condition.
    if (!model.saved_name) return;
    if (paint_menu_item_icon(ImVec2(right - px(30), top), true, "remover", T::remove_from_list))
        action = device_action::AskRemove{model.code};
    // Two icons of 30 and a gap of 6 put this one's left edge 66 points from `right`, and its
    // right edge 36 points from it.
    if (paint_menu_item_icon(ImVec2(right - px(30 + 6 + 30), top), false, "renomear", T::rename))
        action = device_action::Rename{model.code, *model.saved_name};
}

// The buttons of one entry in (min, max): right to left in a table cell, left to right in a card.
void show_device_actions(const DeviceCardModel& model, const std::optional<std::string>& awaiting_removal,
                         Action& action, bool in_table, ImVec2 min, ImVec2 max) {
    const float h = button_height();
    const float top = min.y + (max.y - min.y - h) / 2;
    const float gap = px(6);
    // The match is by code, so entries that share a code all show the question.
    if (awaiting_removal && *awaiting_removal == model.code) {
        // "Remover?", "Remover", "Cancelar" in this order: from the right edge leftwards in a table
        // cell, from the left edge rightwards in a card.
        const ImVec2 ask = kit::text_size(T::ask_remove, FontFace::SansBold, 12);
        float x = in_table ? max.x : min.x;
        // In a table `x` is the right edge still free, in a card the left edge. With a gap of 6
        // and a cell ending at 500, a question 60 wide starts at 440 and the next button must end
        // at 434.
        auto place = [&](float width, float y) {
            if (in_table) x -= width;
            ImGui::SetCursorScreenPos(ImVec2(x, y));
            x = in_table ? x - gap : x + width + gap;
        };
        place(ask.x, min.y + (max.y - min.y - ask.y) / 2);
        kit::label(T::ask_remove, FontFace::SansBold, 12, colors::danger);
        place(button_width(T::remove, false), top);
        if (kit::button(T::remove, ImVec2(0, 0), kit::confirm_look())) action = device_action::ConfirmRemove{model.code};
        place(button_width(T::cancel, false), top);
        if (kit::button(T::cancel)) action = device_action::CancelRemove{};
        // The question replaces the usual buttons, so Connect and the icons are absent until it is
        // answered.
        return;
    }
    const float icons = model.saved_name ? px(30 + 6 + 30) + gap : 0;
    const float icon_top = min.y + (max.y - min.y - px(30)) / 2;
    show_device_context_menu(model, max.x, icon_top, action);
    // In a table Connect ends to the left of the icons: a cell ending at 500, icons taking 72 and
    // a button 80 wide start it at 348. Without icons it ends at the cell's edge.
    const float connect_x = in_table ? max.x - icons - button_width(T::connect, true) : min.x;
    show_connect_button(model, ImVec2(connect_x, top), action);
}

// The group chip (upper-cased) and the company, or "Sem grupo", from `at`, cut at `right`.
void show_group_company_cell(const DeviceCardModel& model, ImVec2 at, float bottom_centre, float right) {
    // Only `at.x` is used; the vertical position comes from `bottom_centre`, the line on which
    // both chip and text are centred.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float x = at.x;
    if (model.group) {
        const std::string chip = upper_case(*model.group);
        const ImVec2 size = kit::text_size(chip, FontFace::Sans, 10);
        // The 12 and 6 added here are twice the inset of 6 and 3 at which the chip's text is
        // painted; change them together.
        const ImVec2 slot(size.x + px(12), size.y + px(6));
        const ImVec2 min(x, bottom_centre - slot.y / 2);
        draw->AddRectFilled(min, ImVec2(min.x + slot.x, min.y + slot.y), kit::colour(colors::light_red), px(5));
        cell_text(offset(min, 6, 3), right, chip, FontFace::Sans, 10, colors::danger);
        x += slot.x + px(6);
    }
    // A group without a company shows the chip alone, and a company without a group shows its name
    // alone. The "no group" text appears when both are missing.
    if (model.company || !model.group) {
        const std::string_view text = model.company ? std::string_view(*model.company) : T::no_group;
        const float h = kit::text_size(text, FontFace::Sans, 11).y;
        cell_text(ImVec2(x, bottom_centre - h / 2), right, text, FontFace::Sans, 11, colors::muted);
    }
}

// Name (strong) above the formatted support ID, from `at`, cut at `right`; returns the block height.
void show_device_id_line(const DeviceCardModel& model, ImVec2 at, float right) {
    const float name_h = kit::text_size(model.name, FontFace::SansBold, body_text_size).y;
    cell_text(at, right, model.name, FontFace::SansBold, body_text_size, colors::ink);
    cell_text(ImVec2(at.x, at.y + name_h + px(2)), right, format_support_id(model.code), FontFace::Sans, 12,
              colors::muted);
}

// Repeats the faces, sizes and gap of show_device_id_line so that callers can centre the block
// before painting it. Any letter serves, as the line height depends on the font.
float id_block_height() {
    return kit::text_size("X", FontFace::SansBold, body_text_size).y + px(2) + kit::text_size("X", FontFace::Sans, 12).y;
}

void show_table_header(ImVec2 at, float w) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float h = kit::text_size("X", FontFace::Sans, 10).y;
    for (std::size_t i = 0; i < std::size(T::headers); ++i) {
        const ImVec2 p(at.x + px(14) + column_starts[i] * w, at.y + (px(18) - h) / 2);
        ImGui::PushFont(font(FontFace::Sans, 10));
        draw->AddText(p, kit::colour(colors::muted), T::headers[i].data(), T::headers[i].data() + T::headers[i].size());
        ImGui::PopFont();
    }
    // Text added through the draw list takes no layout space, so this reserves the header's
    // height.
    ImGui::Dummy(ImVec2(w, px(18)));
    kit::space(4);
}

void show_table_row(const DeviceCardModel& model, const std::optional<std::string>& awaiting_removal, Action& action,
                    float w) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const ImVec2 row_max(row.x + w, row.y + px(56));
    draw->AddRectFilled(row, row_max, kit::colour(colors::white), px(8));
    draw->AddRect(row, row_max, kit::colour(colors::border), px(8), 0, px(1));

    // Leaves a clip rectangle pushed, so each call needs a PopClipRect before the next cell. In a
    // row 1000 wide, cell 2 runs from 532 to 618 after its inset of 12 on both sides.
    auto cell = [&](int i) {
        const ImVec2 min(row.x + column_starts[i] * w + px(12), row.y + px(4));
        const ImVec2 max(row.x + column_starts[i + 1] * w - px(12), row_max.y - px(4));
        // Intersecting with the current clip keeps a half-scrolled row from painting outside the
        // list's area.
        ImGui::PushClipRect(min, max, true);
        return std::pair{min, max};
    };
    const float middle = row.y + px(28);

    auto [name_min, name_max] = cell(0);
    paint_device_icon(ImVec2(name_min.x, middle - px(17)), model.colour);
    show_device_id_line(model, ImVec2(name_min.x + px(40) + px(8), middle - id_block_height() / 2), name_max.x);
    ImGui::PopClipRect();

    auto [group_min, group_max] = cell(1);
    show_group_company_cell(model, group_min, middle, group_max.x);
    ImGui::PopClipRect();

    auto [status_min, status_max] = cell(2);
    paint_status_dot(ImVec2(status_min.x, middle - px(6)), model.colour);
    const float status_h = kit::text_size(model.status, FontFace::Sans, 12).y;
    cell_text(ImVec2(status_min.x + px(12 + 6), middle - status_h / 2), status_max.x, model.status, FontFace::Sans, 12,
              colors::ink);
    ImGui::PopClipRect();

    auto [detail_min, detail_max] = cell(3);
    const float detail_h = kit::text_size(model.detail, FontFace::Sans, 12).y;
    cell_text(ImVec2(detail_min.x, middle - detail_h / 2), detail_max.x, model.detail, FontFace::Sans, 12, colors::muted);
    ImGui::PopClipRect();

    auto [actions_min, actions_max] = cell(4);
    show_device_actions(model, awaiting_removal, action, true, actions_min, actions_max);
    ImGui::PopClipRect();

    // The action buttons moved the cursor, so it returns to the row's corner and the whole row is
    // claimed as one item.
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(w, px(56)));
    kit::space(6);
}

void show_card(const DeviceCardModel& model, const std::optional<std::string>& awaiting_removal, Action& action,
               ImVec2 at) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 max = offset(at, card_width, card_height);
    draw->AddRectFilled(at, max, kit::colour(colors::white), px(10));
    draw->AddRect(at, max, kit::colour(colors::border), px(10), 0, px(1));

    // The body, 14 inside the card.
    const ImVec2 body = offset(at, 14, 14);
    const float body_right = max.x - px(14);
    // The body is clipped at the separator, 119 points down, so tall text cannot run into the
    // footer buttons.
    ImGui::PushClipRect(body, ImVec2(body_right, at.y + px(119)), true);
    paint_device_icon(body, model.colour);
    const float column_x = body.x + px(40) + px(8);
    // From the card's left edge the column starts at 62 and its width of 172 ends it at 234, just
    // short of the body's edge at 238.
    const float column_right = std::min(body_right, column_x + px(card_width - 28 - 52));
    show_device_id_line(model, ImVec2(column_x, body.y + (px(34) - id_block_height()) / 2), column_right);

    float y = body.y + px(34 + 6);
    const float line = kit::text_size("X", FontFace::Sans, 11).y;
    // At least as tall as the dot's slot, so dot and text share a centre line even with a small
    // font.
    const float row_h = std::max(px(12), line);
    paint_status_dot(ImVec2(body.x, y + (row_h - px(12)) / 2), model.colour);
    float x = body.x + px(12 + 6);
    cell_text(ImVec2(x, y + (row_h - line) / 2), body_right, model.status, FontFace::Sans, 11, colors::ink);
    if (!model.detail.empty()) {
        x += kit::text_size(model.status, FontFace::Sans, 11).x + px(6);
        cell_text(ImVec2(x, y + (row_h - line) / 2), body_right, "· " + model.detail, FontFace::Sans, 11, colors::muted);
    }
    y += row_h + px(6);
    show_group_company_cell(model, ImVec2(body.x, y), y + px(10), body_right);
    ImGui::PopClipRect();

    draw->AddLine(offset(at, 14, 119), ImVec2(max.x - px(14), at.y + px(119)), kit::colour(colors::border), px(1));

    // The footer runs from 126 to 158, which leaves the same margin of 14 below it as at the
    // card's sides.
    const ImVec2 footer = offset(at, 14, 126);
    const ImVec2 footer_max(max.x - px(14), at.y + px(158));
    ImGui::PushClipRect(footer, footer_max, true);
    show_device_actions(model, awaiting_removal, action, false, footer, footer_max);
    ImGui::PopClipRect();
}

// The vertical advance of one item of `height` points followed by the layout's item spacing.
float advance(float height) { return px(height) + ImGui::GetStyle().ItemSpacing.y; }

// The list's rows: each a table row or a row of cards, and the space after it.
struct RowLayout {
    // Pixels from the top of one row to the top of the next, gap included. Drawing, skipping and
    // the total height all rest on it, so it must agree with the height the rows really take.
    float pitch;
    std::size_t per_row;
    std::size_t rows;
};

RowLayout row_layout(std::size_t count, DeviceView view, float width) {
    if (view == DeviceView::List) return {advance(56) + px(6), 1, count};
    // card_columns is given unscaled points, hence the division. Its result must be at least 1,
    // since the next line divides by it.
    const auto n = static_cast<std::size_t>(card_columns(width / ui_scale()));
    // Rounds up so that a part-filled last row counts: 7 cards at 3 per row give (7 + 2) / 3 = 3
    // rows.
    return {advance(card_height) + px(12), n, (count + n - 1) / n};
}

// Has to equal the space show_table_header takes, because it stands in for the header when that is
// scrolled out of sight.
float table_header_height() { return advance(18) + px(4); }

}  // namespace

// Uses the same row_layout as show_device_list, so both agree as long as `width` is the pixel
// width the list will get. With no entries a table still has its header's height, and the cards
// have none.
float device_list_height(std::size_t count, DeviceView view, float width) {
    const RowLayout layout = row_layout(count, view, width);
    const float header = view == DeviceView::List ? table_header_height() : 0.0f;
    return header + static_cast<float>(layout.rows) * layout.pitch;
}

std::optional<DeviceCardAction> show_device_list(std::span<const DeviceCardModel> models, DeviceView view,
                                                 const std::optional<std::string>& awaiting_removal) {
    Action action;
    const float w = ImGui::GetContentRegionAvail().x;
    if (view == DeviceView::List) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::IsRectVisible(at, ImVec2(at.x + w, at.y + table_header_height()))) {
            show_table_header(at, w);
        } else {
            // A header out of sight still takes its height, so the rows below do not jump while
            // scrolling.
            ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + table_header_height()));
        }
    }

    // Only the rows in sight are drawn; the others take their place (a large fleet would cost a
    // frame its time and overflow the draw list).
    const RowLayout layout = row_layout(models.size(), view, w);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Converts a screen height into a fractional row count from the list's top. The clamp keeps
    // the casts below from seeing a negative number and leaves an empty range when the list is
    // wholly out of sight.
    const auto rows_before = [&](float y) {
        return std::clamp((y - start.y) / layout.pitch, 0.0f, static_cast<float>(layout.rows));
    };
    const auto first = static_cast<std::size_t>(rows_before(draw->GetClipRectMin().y));
    // Rounding down for the first row and up for the last keeps partly visible rows. With a pitch
    // of 100 and a clip from 250 to 610 below the start, rows 2 to 6 are drawn.
    const auto last = static_cast<std::size_t>(std::ceil(rows_before(draw->GetClipRectMax().y)));
    for (std::size_t r = first; r < last; ++r) {
        const ImVec2 row(start.x, start.y + static_cast<float>(r) * layout.pitch);
        ImGui::SetCursorScreenPos(row);
        // The second condition ends a part-filled last row: with 7 cards at 3 per row, row 2 holds
        // index 6 alone.
        for (std::size_t i = 0; i < layout.per_row && r * layout.per_row + i < models.size(); ++i) {
            const std::size_t index = r * layout.per_row + i;
            const auto& model = models[index];
            // By position: two entries may carry the same code.
            ImGui::PushID(static_cast<int>(index));
            if (view == DeviceView::List) {
                show_table_row(model, awaiting_removal, action, w);
            } else {
                show_card(model, awaiting_removal, action, offset(row, card_step * static_cast<float>(i), 0));
            }
            ImGui::PopID();
        }
        // A table row claims its own space, but cards are placed freely, so the row of cards is
        // claimed here.
        if (view == DeviceView::Cards) {
            ImGui::SetCursorScreenPos(row);
            ImGui::Dummy(ImVec2(w, px(card_height)));
            kit::space(12);
        }
    }
    // Moves past all the rows, drawn or not, so what follows the list keeps its place at any
    // scroll position.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + static_cast<float>(layout.rows) * layout.pitch));
    return action;
}

void show_search_box(std::string& query, std::string_view id, float available_px) {
    // The lower bound wins over the space available: 150 points give a field of 200, and 500 give
    // 340.
    const float width = std::max(px(200), std::min(available_px, px(340)));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The side padding of 28 keeps the typed text clear of the magnifier painted over the field's
    // left end.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(px(28), px(6)));
    kit::text_field(id, query, T::search_hint, width, {}, kit::FieldLook{FontFace::Sans, body_text_size, 30});
    ImGui::PopStyleVar();
    // The cursor and the field's rectangle are read now, because the clear button below becomes
    // the last item and moves the cursor.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const ImVec2 field_max = ImGui::GetItemRectMax();
    const float middle = at.y + (field_max.y - at.y) / 2;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 muted = kit::colour(colors::muted);
    draw->AddCircle(ImVec2(at.x + px(13), middle - px(1)), px(5), muted, 16, px(1.5f));
    draw->AddLine(ImVec2(at.x + px(16.5f), middle + px(2.5f)), ImVec2(at.x + px(20), middle + px(6)), muted, px(1.5f));

    if (!query.empty()) {
        const ImVec2 c(field_max.x - px(14), middle);
        ImGui::SetCursorScreenPos(ImVec2(c.x - px(9), c.y - px(9)));
        // The field's ID scopes the button, so several search boxes in one window do not clash.
        ImGui::PushID(std::string(id).c_str());
        if (ImGui::InvisibleButton("limpar", ImVec2(px(18), px(18)))) query.clear();
        ImGui::PopID();
        const bool hovered = ImGui::IsItemHovered();
        probe_last_item(T::clear_search, "button");
        kit::hover_text(T::clear_search);
        const ImU32 ink = kit::colour(hovered ? colors::ink : colors::muted);
        draw->AddLine(ImVec2(c.x - px(4), c.y - px(4)), ImVec2(c.x + px(4), c.y + px(4)), ink, px(1.5f));
        draw->AddLine(ImVec2(c.x - px(4), c.y + px(4)), ImVec2(c.x + px(4), c.y - px(4)), ink, px(1.5f));
        // Restores the position after the field, so the layout is the same with and without the
        // clear button.
        ImGui::SetCursorScreenPos(after);
    }
}

}  // namespace corvane::app
