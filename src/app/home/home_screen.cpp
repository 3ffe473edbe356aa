/*
 * Draws the Home page from ClientApp on each call and writes the user's actions straight back to
 * it. show_home_screen() places the host card and, unless the app is receive-only, the connect
 * card beside or below it, then the status banner. Copy actions end in report_copy(), whose
 * message the banner shows. The connect card hands its ID to open_access_code_dialog(), while
 * renewing the ID or code goes out as a host command. ImGui keeps its Begin and Push calls on
 * stacks, so each needs its End or Pop on every path.
 */
#include "app/home/home_screen.hpp"

#include "app/connecting.hpp"
#include "app/home/accessed_devices.hpp"
#include "app/home/home_texts.hpp"
#include "app/id_format.hpp"
#include "app/input_queue.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/text_field.hpp"
#include "app/screens.hpp"
#include "app/text_rules.hpp"

namespace corvane::app {

namespace {

// In unscaled points: the comparison runs it through px(), so the switch to two columns follows
// the interface scale.
constexpr float two_columns_above = 900;

kit::CardLook home_card_look() { return kit::white_card_look(10, 18); }

void report_copy(ClientApp& app, const Result<void, std::string>& copied, std::string_view success) {
    if (copied) {
        app.set_status(std::string(success), NoticeLevel::Success);
    } else {
        app.set_status(copied.error(), NoticeLevel::Error);
    }
}

}  // namespace

// Copies the ID as stored, without the grouping spaces of the display form. The big ID label stays
// clickable before an ID exists, and that click ends in the wait message here.
void copy_support_id(ClientApp& app) {
    if (!app.support_id) {
        app.set_status(std::string(home_text::wait_for_id), NoticeLevel::Error);
        return;
    }
    report_copy(app, app.clipboard().set_text(*app.support_id), home_text::id_copied);
}

void copy_id_and_code(ClientApp& app) {
    // Each caller's button checks just one of the two values (the access code on the host card,
    // the support ID in the quick-support window), so this covers the other.
    if (!app.support_id || !app.access_code) return;
    const std::string text = fill_placeholder(home_text::id_and_code_text, format_support_id(*app.support_id),
                                              format_access_code(*app.access_code));
    report_copy(app, app.clipboard().set_text(text), home_text::id_and_code_copied);
}

void show_host_card(ClientApp& app, float width) {
    // The group makes the whole card one item to ImGui, which lets show_home_screen() put the next
    // column beside it with SameLine().
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width);
    kit::kicker(home_text::id_kicker, 11, colors::muted);
    kit::space(6);
    const std::string id_text = app.support_id ? format_support_id(*app.support_id) : std::string(home_text::id_placeholder);
    if (kit::clickable_label(id_text, FontFace::MonoBold, 34, app.support_id ? colors::brand_red : colors::muted))
        copy_support_id(app);
    kit::hover_text(home_text::click_to_copy);
    kit::space(4);
    if (app.support_id) {
        kit::dot_line(colors::green, home_text::online, 12, colors::ink);
    } else {
        // Without an ID, host_error tells a failed connection that is being retried from a first
        // attempt still under way.
        kit::dot_line(colors::amber, app.host_error ? home_text::offline_retrying : home_text::connecting_service, 12,
                      colors::ink);
    }
    kit::space(12);

    ImGui::BeginDisabled(!app.support_id);
    if (kit::button(home_text::copy_id)) copy_support_id(app);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(app.session.has_value());
    if (kit::button(home_text::renew_id)) {
        app.send_host_command(HostCommand::RenewId{});
        // Dropped at once, so the old ID can no longer be shown or copied while the new one is
        // awaited; the card falls back to its placeholder until support_id is set again.
        app.support_id.reset();
    }
    kit::hover_text(home_text::renew_id_hint);
    ImGui::EndDisabled();
    kit::space(10);

    kit::kicker(home_text::code_kicker, 11, colors::muted);
    kit::space(2);
    kit::label(app.access_code ? format_access_code(*app.access_code) : std::string(home_text::code_placeholder),
               FontFace::MonoBold, 22, colors::ink);
    kit::hover_text(home_text::code_hint);
    kit::space(8);
    ImGui::BeginDisabled(!app.access_code);
    if (kit::button(home_text::copy_id_and_code)) copy_id_and_code(app);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(app.session.has_value());
    if (kit::button(home_text::renew_code)) app.send_host_command(HostCommand::NewAccessCode{});
    kit::hover_text(home_text::renew_code_hint);
    ImGui::EndDisabled();
    kit::space(8);

    kit::label(app.computer_line, FontFace::Sans, 12, colors::muted);
    ImGui::SameLine();
    kit::label(app.portable ? home_text::portable : home_text::installed, FontFace::SansBold, 10, colors::danger);
    if (app.enrolled) {
        ImGui::SameLine();
        kit::label(home_text::portal_mark, FontFace::Sans, 11, colors::green);
    }
    ImGui::PopItemWidth();
    ImGui::EndGroup();
}

void show_connect_card(ClientApp& app, float width, const FrameInput& frame) {
    ImGui::BeginGroup();
    kit::kicker(home_text::connect_kicker, 11, colors::muted);
    kit::space(6);
    // Read before the field and the button, so the Cancel row follows the state at the start of
    // the card even if a call below changes pending_connect.
    const bool was_pending = app.pending_connect.has_value();

    kit::FieldRules digits;
    digits.digits_only = true;
    digits.max_chars = 9;
    kit::text_field("id-remoto", app.id_field_text, home_text::id_field_hint, width, digits,
                    kit::FieldLook{FontFace::Sans, heading_text_size, 48});
    // Whatever reached the text another way (a device card) obeys the same rule.
    if (auto kept = kit::apply_field_rules(app.id_field_text, digits); kept != app.id_field_text)
        app.id_field_text = std::move(kept);
    // The rules above leave digits, one byte each, so the byte count is the digit count.
    const bool nine = app.id_field_text.size() == 9;
    // IsItemDeactivated() asks about the last item, so no other widget may come between the field
    // and this line. Clicking elsewhere also deactivates the field, hence the check for Enter.
    if (ImGui::IsItemDeactivated() && enter_pressed(frame.events) && nine) open_access_code_dialog(app, app.id_field_text);

    kit::space(8);
    kit::ButtonLook look = kit::confirm_look(true);
    // The fill alone reflects a complete ID; a click passes the text on at whatever length it has.
    look.fill = nine ? colors::brand_red : colors::pink;
    ImGui::PushItemWidth(width);
    // kit::button() takes unscaled sizes, while `width` is already in pixels, so the scale is
    // divided out.
    if (kit::button(home_text::connect, ImVec2(width / ui_scale(), 44), look)) open_access_code_dialog(app, app.id_field_text);
    if (was_pending) {
        kit::space(6);
        if (kit::button(home_text::cancel, ImVec2(width / ui_scale(), 32))) cancel_pending_connect(app);
    }
    ImGui::PopItemWidth();
    kit::space(6);
    kit::label(home_text::connect_hint, FontFace::Sans, 11, colors::muted);
    ImGui::EndGroup();
}

void show_status_banner(ClientApp& app, float width) {
    if (!app.status_message) return;
    std::uint32_t fill = colors::info_banner;
    std::uint32_t text = colors::ink;
    switch (app.status_message->level) {
        case NoticeLevel::Info: break;
        case NoticeLevel::Success:
            fill = colors::success_banner;
            text = colors::success_text;
            break;
        case NoticeLevel::Error:
            fill = colors::light_red;
            text = colors::danger;
            break;
    }
    kit::CardLook look;
    look.fill = fill;
    look.radius = 6;
    look.padding_x = 12;
    look.padding_y = 8;
    kit::begin_card(look, width);
    const float inner = kit::card_content_width();
    const float start_x = ImGui::GetCursorPosX();
    // The wrap position counts from the window's left edge, so the cursor's x is added. With start
    // 12, inner 400 and scale 1, text wraps at 388 and the close glyph starts at 392, which keeps
    // them apart.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner - px(24));
    kit::label(app.status_message->text, FontFace::Sans, body_text_size, text);
    ImGui::PopTextWrapPos();
    ImGui::SameLine();
    ImGui::SetCursorPosX(start_x + inner - px(20));
    // A click empties status_message, so the text must be drawn before this, and nothing after it
    // may read the message.
    show_close_glyph_button("mensagem", text, app.status_message);
    kit::end_card();
}

void show_home_screen(ClientApp& app, bool modal_open, const FrameInput& frame) {
    ImGui::BeginDisabled(modal_open);
    // A size of 0, 0 fills the space left in the parent window. EndChild() is due whatever
    // BeginChild() returns.
    ImGui::BeginChild("inicio-rolagem", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    const float w = ImGui::GetContentRegionAvail().x;

    kit::begin_card(home_card_look(), w);
    const float content = kit::card_content_width();
    if (app.receive_only) {
        show_host_card(app, content);
    } else if (w > px(two_columns_above)) {
        // The columns are split after setting aside 42 points. At scale 1 with content 1042, the
        // host card gets 520 and the connect card 1042 - 520 - 41 = 481; the 41 between them are
        // two gaps of 20 and 1 for the rule.
        const float host_width = (content - px(42)) * 0.52f;
        // Saved before the host card moves the cursor, so the rule starts at the top of the row.
        const ImVec2 row = ImGui::GetCursorScreenPos();
        show_host_card(app, host_width);
        ImGui::SameLine(0, 0);
        ImGui::SetCursorScreenPos(ImVec2(row.x + host_width + px(20), row.y));
        kit::vertical_rule(150);
        ImGui::SameLine(0, px(20));
        show_connect_card(app, content - host_width - px(41), frame);
    } else {
        show_host_card(app, content);
        kit::space(16);
        kit::horizontal_rule(content);
        kit::space(16);
        show_connect_card(app, content, frame);
    }
    kit::end_card();

    kit::space(8);
    kit::dot_line(colors::muted, home_text::safety_hint, 12, colors::muted);
    kit::space(10);
    show_status_banner(app, w);
    if (app.receive_only) {
        kit::space(14);
    } else {
        kit::space(18);
        show_accessed_devices(app);
        kit::space(14);
    }
    kit::dot_line(colors::muted, home_text::guest_safety_note, 11, colors::muted);
    ImGui::EndChild();
    ImGui::EndDisabled();
}

}  // namespace corvane::app
