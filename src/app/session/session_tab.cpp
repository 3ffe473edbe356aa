// The session tab: toolbar, notice, footer, chat side panel and the remote screen, in that order.

#include "app/frame_timers.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/screens.hpp"
#include "app/session/remote_screen.hpp"
#include "app/session/session_panels.hpp"
#include "app/session/session_toolbar.hpp"

namespace corvane::app {

namespace {

constexpr ImGuiWindowFlags fixed_strip = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

struct NoticeLook {
    std::uint32_t fill;
    std::uint32_t text;
};

NoticeLook notice_look(NoticeLevel level) {
    switch (level) {
        case NoticeLevel::Success: return {colors::success_banner, colors::success_text};
        case NoticeLevel::Error: return {colors::light_red, colors::danger};
        default: return {colors::info_banner, colors::ink};
    }
}

// The expiry test comes before take_top, so a notice that has run out takes no strip from area and
// the panels below get that space in the same frame.
void show_session_notice_panel(SessionView& view, ImRect& area, Instant now) {
    if (view.notice && session_notice_expired(*view.notice, now)) view.notice.reset();
    if (!view.notice) return;
    const NoticeLook look = notice_look(view.notice->level);
    const float height = ImGui::GetFrameHeight() + px(12);
    begin_panel("aviso", take_top(area, height), look.fill, Margins{px(18), px(18), px(6), px(6)}, BorderLine::None,
                fixed_strip);
    ImGui::AlignTextToFramePadding();
    kit::label(view.notice->text, FontFace::Sans, body_text_size, look.text);
    ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - ImGui::GetFrameHeight()));
    // Clearing the notice here is fine for the rest of the frame: its text is already drawn and
    // look holds copies of the colours. The strip itself goes in the next frame.
    if (kit::close_glyph_button("fechar-aviso", look.text)) view.notice.reset();
    end_panel();
    // The frame update asks for a frame at least every 500 ms, so the notice leaves on time.
}

void show_session_footer(const SessionView& view, ImRect& area) {
    begin_panel("rodape-sessao", take_bottom(area, px(26)), colors::white, Margins{px(18), px(18), 0, 0},
                BorderLine::Top, fixed_strip);
    // Centres a line of 12 points in the 26-point strip: (26 - 12) / 2 leaves 7 points above it.
    ImGui::SetCursorPosY(std::max(0.0f, (px(26) - px(12)) / 2));
    kit::dot_line(colors::green, session_text::encrypted, 11, colors::green);
    ImGui::PushFont(font(FontFace::Sans, 11));
    // Measured in the same face and size the label below is drawn with; a different font here
    // would move the text off the right edge.
    const float detail_width = ImGui::CalcTextSize(view.detail_text.c_str()).x;
    ImGui::PopFont();
    ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - detail_width));
    kit::label(view.detail_text, FontFace::Sans, 11, colors::muted);
    end_panel();
}

}  // namespace

// Needs an open session. Each strip is cut from area in turn, so the order of the calls is the
// layout: the toolbar and notice come off the top, then the footer off the bottom, then the chat
// panel, and the remote screen gets what is left.
void show_session_tab(ClientApp& app, const ImRect& whole, bool modal_open, const FrameInput& frame) {
    SessionView& view = *app.session;
    // Runs before the toolbar, so a clipboard read started by a click in this frame is looked at
    // from the next frame on.
    finish_clipboard_send(app, view);
    ImRect area = whole;
    show_session_toolbar_container(app, area, modal_open);
    show_session_notice_panel(view, area, app.now());
    show_session_footer(view, area);
    if (view.chat_panel_open) show_chat_panel(view, area, modal_open, frame.events);
    const bool guest = view.role == SessionRole::Guest;
    begin_panel("central", area, guest ? remote_screen_background : colors::page, Margins{}, BorderLine::None,
                fixed_strip, guest ? PanelFill::LeftToContent : PanelFill::Drawn);
    remote_screen_view(view, modal_open, frame.events, app.textures());
    end_panel();
}

}  // namespace corvane::app
