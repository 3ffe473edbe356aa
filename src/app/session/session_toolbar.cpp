/*
 * Draws the session's controls and turns clicks into session commands or changes to SessionView.
 * Each frame show_session_toolbar_container picks a top panel, a floating bar or a passing hint;
 * panel and bar share the same status row and buttons. Both write their measured height back to
 * the view, where a later frame uses it to size the panel or to decide when the bar hides. Sending
 * the clipboard spans frames: a click starts the read, and finish_clipboard_send polls it and
 * sends the text or sets a notice.
 */
#include "app/session/session_toolbar.hpp"

#include <algorithm>
#include <array>

#include "app/client_app.hpp"
#include "app/id_format.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/panels.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/text_rules.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

// Begin and raise_full_screen_bar must use the same name, because the window is looked up by it.
constexpr const char* bar_window = "barra-tela-cheia";
constexpr std::uint32_t control_off_fill = colors::page;

// Auto leaves the switch and shares the final return with any value outside the listed kinds.
std::string_view profile_name(VideoProfileKind kind) {
    switch (kind) {
        case VideoProfileKind::Limited: return toolbar_text::quality_limited;
        case VideoProfileKind::Constrained: return toolbar_text::quality_constrained;
        case VideoProfileKind::Normal: return toolbar_text::quality_normal;
        case VideoProfileKind::Auto: break;
    }
    return toolbar_text::quality_auto;
}

kit::ButtonLook on_off_look(bool on) {
    kit::ButtonLook look;
    look.fill = on ? colors::green : control_off_fill;
    look.text = on ? colors::white : colors::ink;
    return look;
}

// Row 2 wraps: each item after the first goes on the same line when it fits.
class FlowRow {
public:
    // The left edge and the width are measured once, so the row must be built while the cursor
    // stands where its first item will go.
    FlowRow() : start_x_(ImGui::GetCursorScreenPos().x), width_(ImGui::GetContentRegionAvail().x) {}
    // Call just before drawing an item, with the width it will have; a wrong width makes the row
    // wrap too early or run past the edge. The first item has nothing to follow and stays where
    // the cursor is.
    void next(float item_width) {
        if (!first_) kit::same_line_or_wrap(start_x_, width_, item_width);
        first_ = false;
    }
    void separator() {
        next(px(1) + ImGui::GetStyle().ItemSpacing.x);
        kit::vertical_rule(body_text_size + 8);
    }

private:
    float start_x_;
    float width_;
    bool first_ = true;
};

void show_column(std::string_view heading, const std::string& value, std::uint32_t value_rgb) {
    // The group makes the two labels one item, so a following SameLine places the next column
    // beside the pair and not beside the value alone.
    ImGui::BeginGroup();
    kit::label(heading, FontFace::Sans, 9, colors::muted);
    kit::label(value, FontFace::SansBold, body_text_size, value_rgb);
    ImGui::EndGroup();
}

void show_session_status_row(SessionView& view) {
    const float row_top = ImGui::GetCursorPosY();
    kit::dot_line(connection_is_up(view.connection_text) ? colors::green : colors::amber, "", body_text_size,
                  colors::ink);
    ImGui::SameLine();
    // Starts the two-line group at the height the row had before the dot was drawn.
    ImGui::SetCursorPosY(row_top);
    ImGui::BeginGroup();
    kit::label(view.device_label, FontFace::SansBold, body_text_size, colors::ink);
    kit::label(view.connection_text, FontFace::Sans, 11, colors::muted);
    ImGui::EndGroup();
    ImGui::SameLine(0, px(24));
    show_column(toolbar_text::session_id, format_support_id(view.session_code), colors::ink);
    ImGui::SameLine(0, px(16));
    show_column(toolbar_text::confirmation, view.verification_code, colors::danger);
    kit::hover_text(toolbar_text::confirmation_hint);

    // Places the button against the right edge with 4 points to spare; the floor of zero keeps the
    // position from going negative in a narrow window.
    ImGui::SameLine(std::max(0.0f, ImGui::GetContentRegionMax().x - kit::button_width(toolbar_text::end) - px(4)));
    kit::ButtonLook end_look = kit::confirm_look(true);
    if (kit::button(toolbar_text::end, ImVec2(0, 0), end_look)) view.send(SessionCommand::EndByUser{});
}

// The clipboard is read off the UI thread; finish_clipboard_send takes the text when it has come.
void send_clipboard_text(ClientApp& app, SessionView& view) {
    // A click while a read is still pending is ignored, so one read runs at a time and its future
    // is not replaced.
    if (!view.clipboard_read) view.clipboard_read = app.clipboard().read_text();
}

}  // namespace

void finish_clipboard_send(ClientApp& app, SessionView& view) {
    // A wait of zero seconds just asks whether the result is there, so the frame does not block on
    // the clipboard.
    if (!view.clipboard_read || view.clipboard_read->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    // A future gives its value once, so it is dropped right after get(); that also lets the button
    // start another read.
    auto text = clipboard_text_to_send(view.clipboard_read->get());
    view.clipboard_read.reset();
    // An empty text counts as a success in clipboard_text_to_send, so it is caught here: it gives
    // an information notice and nothing is sent.
    if (!text) {
        app.set_session_notice(text.take_error(), NoticeLevel::Error);
    } else if (text->empty()) {
        app.set_session_notice(std::string(toolbar_text::clipboard_empty), NoticeLevel::Info);
    } else {
        view.send(SessionCommand::SendClipboard{std::move(*text)});
    }
}

namespace {

void show_video_quality_selector(SessionView& view) {
    static constexpr std::array order{VideoProfileKind::Auto, VideoProfileKind::Normal, VideoProfileKind::Constrained,
                                      VideoProfileKind::Limited};
    const std::string current(profile_name(view.video_profile));
    ImGui::SetNextItemWidth(px(170));
    // ImGui hides what follows the two hash signs and uses it as the identifier, so the combo
    // keeps its identity while the shown quality changes.
    if (ImGui::BeginCombo("##qualidade", current.c_str())) {
        for (const VideoProfileKind kind : order) {
            const std::string name(profile_name(kind));
            // Picking the profile already in use sends nothing. A new pick changes the view at
            // once, without waiting for the session to answer.
            if (ImGui::Selectable(name.c_str(), kind == view.video_profile) && kind != view.video_profile) {
                view.video_profile = kind;
                view.send(SessionCommand::SetVideoProfile{kind});
            }
            // The comparison is made again after a click, so the entry just picked is reported as
            // selected in the same frame.
            probe_last_item(name, "selectable", std::nullopt, kind == view.video_profile);
        }
        ImGui::EndCombo();
    }
    probe_last_item(current, "combo");
}

void set_full_screen(ClientApp& app, bool on) {
    app.full_screen = on;
    if (on) app.window().enter_full_screen();
    else app.window().leave_full_screen();
}

// Each item is announced to row with the text it is about to be drawn with, so labels that change
// length wrap correctly. The guest gets the viewing controls, the other role the button to share
// the screen again.
void show_session_toolbar_buttons(ClientApp& app, SessionView& view) {
    const bool guest = view.role == SessionRole::Guest;
    FlowRow row;

    const std::string control = fill_placeholder(toolbar_text::control, view.control_label);
    row.next(kit::button_width(control));
    // The click leaves control_active alone, so the button's colour changes when that field is
    // updated elsewhere, not on the press.
    if (kit::button(control, ImVec2(0, 0), on_off_look(view.control_active))) {
        view.send(SessionCommand::ToggleControl{});
        // Keys and buttons held on the remote computer are let go with the control.
        if (guest) view.send(SessionCommand::ReleaseInputs{});
    }
    row.separator();

    if (!guest) {
        row.next(kit::button_width(toolbar_text::reselect));
        if (kit::button(toolbar_text::reselect)) view.send(SessionCommand::Reselect{});
    } else {
        row.next(kit::button_width(toolbar_text::fit));
        if (kit::selectable(toolbar_text::fit, view.fit_to_window)) view.fit_to_window = !view.fit_to_window;

        const std::string_view full = app.full_screen ? toolbar_text::leave_full_screen : toolbar_text::full_screen;
        row.next(kit::button_width(full));
        if (kit::button(full)) set_full_screen(app, !app.full_screen);

        row.next(px(170));
        show_video_quality_selector(view);

        // With a single screen there is nothing to switch to. screen_index counts from zero, so
        // index 0 of 2 reads "Monitor 1 de 2".
        if (view.screen_count >= 2) {
            const std::string monitor = fill_placeholder(toolbar_text::monitor, std::to_string(view.screen_index + 1),
                                                         std::to_string(view.screen_count));
            row.next(kit::button_width(monitor));
            if (kit::button(monitor)) view.send(SessionCommand::NextScreen{});
            kit::hover_text(toolbar_text::monitor_hint);
        }
    }
    row.separator();

    if (view.audio_available) {
        const std::string_view microphone = view.microphone_on ? toolbar_text::microphone_on : toolbar_text::microphone;
        row.next(kit::button_width(microphone));
        // The command carries the wanted state, the opposite of the one shown, and the view's own
        // flag is not touched here; the speaker button below works the same way.
        if (kit::button(microphone, ImVec2(0, 0), on_off_look(view.microphone_on)))
            view.send(SessionCommand::SetMicrophone{!view.microphone_on});
        kit::hover_text(toolbar_text::microphone_hint);

        const std::string_view speaker = view.speaker_on ? toolbar_text::speaker_on : toolbar_text::speaker_muted;
        row.next(kit::button_width(speaker));
        if (kit::selectable(speaker, view.speaker_on)) view.send(SessionCommand::SetSpeaker{!view.speaker_on});
        kit::hover_text(toolbar_text::speaker_hint);
        row.separator();
    }

    const std::string chat = view.unread_chat_count > 0
                                 ? fill_placeholder(toolbar_text::chat_unread, std::to_string(view.unread_chat_count))
                                 : std::string(toolbar_text::chat);
    row.next(kit::button_width(chat));
    if (kit::selectable(chat, view.chat_panel_open)) {
        view.chat_panel_open = !view.chat_panel_open;
        // Cleared on closing as well as on opening. The label was built above, so "Conversa (3)"
        // still shows for the rest of this frame.
        view.unread_chat_count = 0;
    }

    row.next(kit::button_width(toolbar_text::send_clipboard));
    // Without the permission the button stays in place but disabled, and the hover text gives the
    // reason; the file button follows the same pattern.
    ImGui::BeginDisabled(!view.permissions.clipboard);
    if (kit::button(toolbar_text::send_clipboard)) send_clipboard_text(app, view);
    ImGui::EndDisabled();
    if (!view.permissions.clipboard) kit::hover_text(toolbar_text::send_clipboard_refused);

    row.next(kit::button_width(toolbar_text::send_file));
    ImGui::BeginDisabled(!view.permissions.files);
    if (kit::button(toolbar_text::send_file)) app.modal = dialog::SendFile{};
    ImGui::EndDisabled();
    if (!view.permissions.files) kit::hover_text(toolbar_text::send_file_refused);

    if (app.full_screen) {
        // The button names what a click will do: with auto-hide on it offers to pin the bar, with
        // auto-hide off it offers to hide it.
        const bool pinned_next = view.auto_hide_bar;
        const std::string_view text = pinned_next ? toolbar_text::pin_bar : toolbar_text::hide_bar;
        row.next(kit::button_width(text));
        if (kit::button(text)) {
            view.auto_hide_bar = !pinned_next;
            // Clearing this hides the bar although the pointer still rests on the button, as long
            // as it is below reveal_edge. The hint then shows in its place for up to 4 seconds.
            view.bar_revealed = false;
            if (!pinned_next) view.hint_deadline = app.now() + std::chrono::seconds(4);
        }
        kit::hover_text(pinned_next ? toolbar_text::pin_bar_hint : toolbar_text::hide_bar_hint);
    }
}

void show_session_toolbar(ClientApp& app, bool modal_open) {
    // Disabled blocks nest in ImGui, so the inner BeginDisabled(false) calls cannot re-enable a
    // button while a modal is open.
    ImGui::BeginDisabled(modal_open);
    show_session_status_row(*app.session);
    kit::space(4);
    show_session_toolbar_buttons(app, *app.session);
    ImGui::EndDisabled();
}

// A height of zero lets the window fit its content, so the bar grows when the buttons wrap. The
// styles are read by Begin and popped right after it, which keeps them off the widgets inside.
void show_full_screen_bar(ClientApp& app, bool modal_open, float width) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(18), px(8)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, px(1));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colors::vec(colors::white));
    ImGui::PushStyleColor(ImGuiCol_Border, colors::vec(colors::border));
    ImGui::Begin(bar_window, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // In the bar's own draw list: the background list lies under the picture, which would hide it.
    kit::draw_shadow(ImGui::GetWindowDrawList(), pos, ImVec2(pos.x + size.x, pos.y + size.y), 0, 14, 60);
    // The 36 points are the window's left and right padding of 18 each.
    ImGui::PushItemWidth(width - px(36));
    show_session_toolbar(app, modal_open);
    ImGui::PopItemWidth();
    // Kept in points because bar_shown compares it with a pointer height in points; the next frame
    // uses it.
    app.session->bar_height = ImGui::GetWindowHeight() / ui_scale();
    ImGui::End();
}

void show_full_screen_hint(float width) {
    // The pivot of 0.5 puts the window's middle, not its left edge, at half the width.
    ImGui::SetNextWindowPos(ImVec2(width / 2, px(14)), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(14), px(8)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, px(8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // Dividing by 230 makes up for the opacity of 230/255: the red part, 13/230 times 230/255,
    // comes to 13/255 once blended.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(13 / 230.0f, 20 / 230.0f, 34 / 230.0f, 230 / 255.0f));
    // NoInputs lets the mouse through to whatever lies beneath the hint.
    ImGui::Begin("dica-tela-cheia", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    kit::label(toolbar_text::full_screen_hint, FontFace::Sans, 12, colors::white);
    ImGui::End();
}

}  // namespace

// The match is case-sensitive. The starting text "Conectando computadores…" fits none of the three
// patterns, so the dot is amber at first.
bool connection_is_up(std::string_view text) {
    return text.starts_with("Conectado") || text.find("conectada") != std::string_view::npos ||
           text.find("compartilhada") != std::string_view::npos;
}

// Showing and hiding use different limits so the bar does not flicker at its edge. With a height
// of 96 it appears at 6 points or less, stays up to 96 + 24 = 120 and goes at 121; coming back to
// 50 does not bring it back. An unknown pointer keeps the last state.
bool bar_shown(std::optional<float> pointer_y, float bar_height, bool& revealed) {
    if (!pointer_y) return revealed;
    if (*pointer_y <= reveal_edge) return revealed = true;
    if (revealed && *pointer_y > bar_height + bar_keep_margin) revealed = false;
    return revealed;
}

Result<std::string, std::string> clipboard_text_to_send(std::optional<std::string> text) {
    if (!text) return fail(std::string(toolbar_text::clipboard_no_text));
    // The text is made valid UTF-8 before the cut, since the limit counts code points and not
    // bytes.
    return first_chars(lossy_utf8(*text), clipboard_text_limit);
}

// In full screen with auto-hide nothing is taken from area: the bar and the hint float over the
// remote screen, which keeps the whole space. Otherwise the top panel is cut off it.
void show_session_toolbar_container(ClientApp& app, ImRect& area, bool modal_open) {
    SessionView& view = *app.session;
    if (!(app.full_screen && view.auto_hide_bar)) {
        // Forgets an earlier reveal, so auto-hide starts with the bar hidden when it is next in
        // force.
        view.bar_revealed = false;
        // The panel takes the height its content had last frame (the button row wraps).
        const float height = std::max(px(20), px(view.toolbar_content_height) + px(16));
        // The 16 points in the height are the top and bottom margins of 8; with the starting
        // content height of 56 the first panel is 72 points high.
        begin_panel("barra-sessao", take_top(area, height), colors::white, Margins{px(18), px(18), px(8), px(8)},
                    BorderLine::Bottom, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        const float top = ImGui::GetCursorPosY();
        show_session_toolbar(app, modal_open);
        // The cursor stands one item spacing below the last row, so that gap is taken off.
        // Dividing by the scale stores points, which stay right if the scale changes before the
        // next frame.
        view.toolbar_content_height = (ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y) / ui_scale();
        end_panel();
        return;
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const std::optional<float> pointer_y =
        ImGui::IsMousePosValid(&mouse) ? std::optional<float>(mouse.y / ui_scale()) : std::nullopt;
    const float width = area.Max.x;
    if (bar_shown(pointer_y, view.bar_height, view.bar_revealed)) {
        show_full_screen_bar(app, modal_open, width);
    } else if (view.hint_deadline && app.now() < *view.hint_deadline) {
        show_full_screen_hint(width);
    }
}

void raise_full_screen_bar() {
    // ImGui still finds a window that is no longer drawn; Active is true just when the bar was
    // begun in this frame, so a hidden bar is left alone.
    if (ImGuiWindow* bar = ImGui::FindWindowByName(bar_window); bar != nullptr && bar->Active) {
        ImGui::BringWindowToDisplayFront(bar);
    }
}

}  // namespace corvane::app
