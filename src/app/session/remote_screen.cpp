/*
 * Draws the centre of the session tab for either role and turns the guest's mouse input into
 * session commands. On the host it frames the permission panel and stops there. On the guest each
 * frame takes a newer picture if there is one, places and draws it, then converts the frame's
 * events against that same placement. Pointer position, held buttons and keyboard ownership live
 * in the view, so they carry over from frame to frame.
 */
#include "app/session/remote_screen.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/id_format.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/panels.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/session/remote_screen_input.hpp"
#include "app/session/session_panels.hpp"
#include "app/text_rules.hpp"
#include "app/ui_probe.hpp"
#include "media/video_decoder.hpp"

namespace corvane::app {

namespace {

constexpr std::uint32_t placeholder_detail = 0xB4B4B4;

void show_waiting_image_placeholder(const std::string& session_code) {
    // The available height is in scaled units and space() takes unscaled ones, hence the division:
    // 600 high at scale 2 gives 600 / 2 / 2 - 40 = 110.
    kit::space(std::max(0.0f, ImGui::GetContentRegionAvail().y / ui_scale() / 2 - 40));
    const float width = ImGui::GetContentRegionAvail().x;
    const auto centred = [&](float item_width) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - item_width) / 2));
    };
    centred(px(28));
    kit::spinner(14, colors::white);
    const std::string title(session_text::waiting_image);
    // CalcTextSize measures with the current font, so the label's own font is pushed first;
    // otherwise the centring would be off.
    ImGui::PushFont(font(FontFace::SansBold, body_text_size));
    centred(ImGui::CalcTextSize(title.c_str()).x);
    ImGui::PopFont();
    kit::label(title, FontFace::SansBold, body_text_size, colors::white);
    const std::string detail = fill_placeholder(session_text::waiting_image_detail, format_support_id(session_code));
    ImGui::PushFont(font(FontFace::Sans, 12));
    centred(ImGui::CalcTextSize(detail.c_str()).x);
    ImGui::PopFont();
    kit::label(detail, FontFace::Sans, 12, placeholder_detail);
}

void show_host_panel_frame(const SessionView& view) {
    kit::space(40);
    // The 36 is the card's 18 on both sides, which leaves 560 for the content.
    const float width = std::min(ImGui::GetContentRegionAvail().x, px(560 + 36));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) / 2));
    kit::begin_card(kit::framed_card(18, 18), width);
    show_host_session_panel(view);
    kit::end_card();
}

void send_inputs(const SessionView& view, std::vector<WireInput> inputs) {
    for (auto& input : inputs) view.send(SessionCommand::Input{std::move(input)});
}

}  // namespace

void remote_screen_view(SessionView& view, bool modal_open, std::span<const InputEvent> events,
                        TextureUploader& textures) {
    if (view.role == SessionRole::Host) {
        show_host_panel_frame(view);
        return;
    }
    if (view.frame) view.picture.take_newer(*view.frame);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // At least 1 by 1, because ImGui asserts that an InvisibleButton has no zero side.
    const ImRect area(origin, ImVec2(origin.x + std::max(avail.x, 1.0f), origin.y + std::max(avail.y, 1.0f)));
    if (view.picture.empty()) {
        fill_around(*ImGui::GetWindowDrawList(), area, ImRect(), remote_screen_background);
        // The position is kept up even without a picture, since a later press is placed by it and
        // carries no coordinates of its own.
        follow_pointer(events, view.pointer_position);
        show_waiting_image_placeholder(view.session_code);
        return;
    }

    // While a modal is open the region reports neither hover nor activation, so no press or wheel
    // goes out. Releases of buttons already held still do, as pointer_inputs does not ask for
    // hover there.
    ImGui::BeginDisabled(modal_open);
    ImGui::InvisibleButton("tela-remota", area.GetSize(),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    // Both queries refer to the last submitted item, so they must stay right behind the button.
    const bool hovered = ImGui::IsItemHovered();
    const bool taken = ImGui::IsItemActivated();
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect image = place_image(area, view.picture.size(), view.fit_to_window, io.DisplayFramebufferScale.x);
    // Window points to framebuffer pixels: an image 960 points wide at a scale of 2 asks for a
    // texture of 1920.
    const ImVec2 shown(image.GetWidth() * io.DisplayFramebufferScale.x, image.GetHeight() * io.DisplayFramebufferScale.y);
    Texture* texture = view.picture.texture_for(shown, textures);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    fill_around(draw, area, texture ? image : ImRect(), remote_screen_background);
    if (texture) texture->draw(draw, image.Min, image.Max);
    if (UiProbe* probe = attached_probe()) probe->record(UiProbe::widget("tela-remota", "image", image.Min, image.Max));

    // A click or a drag on the picture gives the keyboard back to the remote computer.
    if (taken) view.viewer_has_keyboard = true;

    // Without control nothing is sent, but the pointer is still followed. This exit needs its own
    // EndDisabled to match the BeginDisabled above.
    if (!view.control_active) {
        follow_pointer(events, view.pointer_position);
        if (hovered && view.control_available) ImGui::SetTooltip("%s", session_text::control_paused.data());
        ImGui::EndDisabled();
        return;
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    send_inputs(view, pointer_inputs(events, image, hovered,
                                     {view.pointer_position, view.last_sent_pointer, view.held_buttons}));
    // The wheel needs hover even during a drag, unlike pointer moves, which a held button keeps
    // alive.
    if (hovered) {
        if (auto wheel = wheel_input(events)) view.send(SessionCommand::Input{std::move(*wheel)});
    }
    ImGui::EndDisabled();
}

}  // namespace corvane::app
