// The accessed-devices section of the home screen.

#include "app/home/accessed_devices.hpp"

#include "app/device_view_switch.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

namespace T = accessed_text;

// Draws the card shown while there are no saved sessions.
void show_empty_frame(float width) {
    kit::begin_card(kit::framed_card(18, 18), width);
    const float inner = kit::card_content_width();
    auto centred = [&](std::string_view text, FontFace face, float size, std::uint32_t rgb) {
        const float w = kit::text_size(text, face, size).x;
        // Shifts the text by half the free width: 300 wide in 400 moves it by 50. Text wider than
        // the card starts at the left edge instead of being pushed out of it.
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

void show_accessed_devices(ClientApp& app) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float row = ImGui::GetFrameHeight();
    const float kicker_h = kit::text_size(T::kicker, FontFace::SansBold, 11).y;
    // Centres the smaller heading on the height of the controls beside it: in a row of 30, a
    // heading of 12 starts 9 lower.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (row - kicker_h) / 2));
    kit::kicker(T::kicker, 11, colors::muted);

    if (!app.saved_sessions.empty()) {
        // From the right edge: the view switch, 8, "Atualizar status", 8, the search box.
        float x = start.x + width - view_mode_toggle_width();
        ImGui::SetCursorScreenPos(ImVec2(x, start.y));
        show_view_mode_toggle(app);
        x -= px(8) + kit::text_size(T::refresh_status, FontFace::Sans, body_text_size).x +
             ImGui::GetStyle().FramePadding.x * 2;
        ImGui::SetCursorScreenPos(ImVec2(x, start.y));
        // Clearing the instant makes the presence check due, so the next frame update on the Home
        // tab sends the probes; nothing is probed from here.
        if (kit::button(T::refresh_status)) app.last_presence_check.reset();
        const float available = x - px(8) - start.x;
        // The left edge is worked out for a width between 200 and 340 scaled pixels: 260 free
        // gives 260, 500 free gives 340.
        const float search_width = std::max(px(200), std::min(available, px(340)));
        ImGui::SetCursorScreenPos(ImVec2(x - px(8) - search_width, start.y));
        show_search_box(app.search_text, "busca-acessados", available);
    }
    // The header items were placed at absolute positions, so the cursor has to be brought back to
    // the left edge, below the taller of the frame height and 30 scaled pixels.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + std::max(row, px(30))));
    kit::space(8);

    if (app.saved_sessions.empty()) {
        show_empty_frame(width);
        return;
    }
    const auto models = recent_device_models(app);
    if (models.empty()) {
        kit::space(10);
        kit::label(T::nothing_found, FontFace::Sans, body_text_size, colors::muted);
        return;
    }
    // The action is applied after the list has been drawn, so a removal cannot change the saved
    // sessions halfway through it.
    if (auto action = show_device_list(models, app.device_view, app.pending_removal))
        apply_recent_device_action(app, std::move(*action));
}

}  // namespace corvane::app
