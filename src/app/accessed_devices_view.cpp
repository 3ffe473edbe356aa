// The accessed-devices section of the home screen and the view switch it shares with the fleet.

#include "app/accessed_devices.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

namespace T = accessed_text;

// Text width plus the frame padding on both sides. view_label draws with this width and
// view_mode_toggle_width adds it up beforehand, so both must keep using it.
float selectable_width(std::string_view text) {
    return kit::text_size(text, FontFace::Sans, body_text_size).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Returns true in the frame of the click. The font pushed here has the face and size that
// selectable_width measures with; a change to one needs the same change in the other.
bool view_label(std::string_view text, std::string_view hint, bool selected) {
    ImGui::PushFont(font(FontFace::Sans, body_text_size));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    const bool clicked = ImGui::Selectable(std::string(text).c_str(), selected, 0,
                                           ImVec2(selectable_width(text), ImGui::GetFrameHeight()));
    // ImGui's style and font stacks must be balanced, so both pops come before the function can
    // return.
    ImGui::PopStyleVar();
    ImGui::PopFont();
    probe_last_item(text, "selectable", std::nullopt, selected);
    kit::hover_text(hint);
    return clicked;
}

void show_empty_frame(float width) {
    kit::begin_card(kit::framed_card(18, 18), width);
    const float inner = kit::card_content_width();
    auto centred = [&](std::string_view text, FontFace face, float size, std::uint32_t rgb) {
        const float w = kit::text_size(text, face, size).x;
        // Shifts the text by half of the free width: with 300 inside and a text of 100 it moves
        // 100 to the right. A text wider than the card gives a negative shift, which becomes 0, so
        // it starts at the left edge.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (inner - w) / 2));
        kit::label(text, face, size, rgb);
    };
    kit::space(18);
    centred(T::empty_title, FontFace::SansBold, body_text_size, colors::ink);
    centred(T::empty_hint, FontFace::Sans, 12, colors::muted);
    kit::space(18);
    kit::end_card();
}

}  // namespace

// Has to match what show_view_mode_toggle draws, two labels with SameLine's default spacing
// between them, because the caller places the switch from the right edge before drawing it.
float view_mode_toggle_width() {
    return selectable_width(T::cards) + ImGui::GetStyle().ItemSpacing.x + selectable_width(T::list);
}

void show_view_mode_toggle(ClientApp& app) {
    // The click is kept until both labels are drawn, so both show the same selection within one
    // frame.
    std::optional<DeviceView> asked;
    if (view_label(T::cards, T::cards_hint, app.device_view == DeviceView::Cards)) asked = DeviceView::Cards;
    ImGui::SameLine();
    if (view_label(T::list, T::list_hint, app.device_view == DeviceView::List)) asked = DeviceView::List;
    if (asked) set_device_view(app, *asked);
}

void show_accessed_devices(ClientApp& app) {
    // Origin for the whole header row: the items are placed by absolute screen position, not by
    // ImGui's flow.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float row = ImGui::GetFrameHeight();
    const float kicker_h = kit::text_size(T::kicker, FontFace::SansBold, 11).y;
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (row - kicker_h) / 2));
    kit::kicker(T::kicker, 11, colors::muted);

    if (!app.saved_sessions.empty()) {
        // From the right edge: the view switch, 8, "Atualizar status", 8, the search box.
        float x = start.x + width - view_mode_toggle_width();
        ImGui::SetCursorScreenPos(ImVec2(x, start.y));
        show_view_mode_toggle(app);
        // Steps left by the gap and the button's expected width, its text plus padding on both
        // sides.
        x -= px(8) + kit::text_size(T::refresh_status, FontFace::Sans, body_text_size).x +
             ImGui::GetStyle().FramePadding.x * 2;
        ImGui::SetCursorScreenPos(ImVec2(x, start.y));
        // The click only clears the time of the last check; nothing is requested here.
        if (kit::button(T::refresh_status)) app.last_presence_check.reset();
        const float available = x - px(8) - start.x;
        // Takes the free width, held between px(200) and px(340). If those are 200 and 340, a free
        // width of 500 gives 340, 260 gives 260 and 150 gives 200, as the minimum wins.
        const float search_width = std::max(px(200), std::min(available, px(340)));
        ImGui::SetCursorScreenPos(ImVec2(x - px(8) - search_width, start.y));
        show_search_box(app.search_text, "busca-acessados", available);
    }
    // Returns to the left edge below the row, since the items above left the cursor elsewhere.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + std::max(row, px(30))));
    kit::space(8);

    if (app.saved_sessions.empty()) {
        show_empty_frame(width);
        return;
    }
    const auto models = recent_device_models(app);
    // Devices are saved here, but the list came out empty, so a plain line replaces the empty card
    // and the header stays usable.
    if (models.empty()) {
        kit::space(10);
        kit::label(T::nothing_found, FontFace::Sans, body_text_size, colors::muted);
        return;
    }
    // An action is applied only after the whole list has been drawn.
    if (auto action = show_device_list(models, app.device_view, app.pending_removal))
        apply_recent_device_action(app, std::move(*action));
}

}  // namespace corvane::app
