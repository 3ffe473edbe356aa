// The manager portal's dialogs (enrol, sign-in, sign-out, unlink) and the rename of a saved device.

#include "app/dialogs/portal_dialogs.hpp"

#include "app/dialogs/dialog_host.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/id_format.hpp"
#include "app/input_queue.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/portal_actions.hpp"
#include "app/portal_texts.hpp"
#include "app/saved_devices.hpp"
#include "app/text_rules.hpp"
#include "platform/unicode_text.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::app {

namespace {

namespace T = portal_dialog_text;

void explanation(std::string_view text) {
    kit::wrapped_label(text, FontFace::Sans, 12, colors::muted);
    kit::space(10);
}

// A labelled single-line field; true when Enter confirmed through it this frame.
bool field(std::string_view label, std::string_view id, std::string& text, std::string_view hint, bool masked,
           const FrameInput& frame) {
    kit::label(label);
    kit::FieldRules rules;
    rules.masked = masked;
    kit::text_field(id, text, masked ? std::string_view() : hint, dialog_content_width(), rules);
    // Enter ends a single-line edit, so ImGui reports the field deactivated in the same frame that
    // carries the key. Leaving by Tab or by a click deactivates it too, but without Enter, and so
    // does not confirm. The check reads ImGui's last item: a widget drawn between the text field
    // and this line would be tested instead.
    return ImGui::IsItemDeactivated() && enter_pressed(frame.events);
}

// The message line, then the button row; the confirming button is also pressed by `enter`.
void finish(const std::string& message, std::string_view confirm, bool enabled, bool enter, DialogPass& pass) {
    if (!message.empty()) {
        kit::space(6);
        kit::wrapped_label(message, FontFace::Sans, 12, colors::danger);
    }
    kit::space(10);
    // Only a request: the matching confirm_dialog reads keep_open before it acts, so a cancel wins
    // over a confirm set in the same pass.
    if (kit::button(T::cancel)) pass.keep_open = false;
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (kit::button(confirm, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
    ImGui::EndDisabled();
    // BeginDisabled blocks the button but not the key, so Enter has to be tested against `enabled`
    // again or it would submit an incomplete form.
    if (enabled && enter) pass.confirm = true;
}

bool has_at(const std::string& email) { return email.find('@') != std::string::npos; }

}  // namespace

// Counted after trimming because the trimmed code is what gets sent: " ABCD1234 " has ten bytes
// but trims to eight and stays disabled.
bool confirm_enabled(const dialog::Enrol& d) { return trim_white_space(d.code).size() >= 9; }
// The password is counted as typed, spaces included, and in bytes: four "é" in UTF-8 already make
// eight.
bool confirm_enabled(const dialog::ManagerLogin& d) { return has_at(d.email) && d.password.size() >= 8; }
bool confirm_enabled(const dialog::ManagerLogout& d) { return !d.password.empty(); }
bool confirm_enabled(const dialog::Unenrol& d) { return has_at(d.email) && !d.password.empty(); }

void draw_dialog(ClientApp& app, dialog::Enrol& d, DialogPass& pass, const FrameInput& frame) {
    explanation(app.enrolled ? T::enrol_explanation_enrolled : T::enrol_explanation);
    // The field comes before finish() because it updates d.code: confirm_enabled() then judges
    // this frame's text, and an Enter applies to what was just typed.
    const bool enter = field(T::enrol_label, "codigo-registro", d.code, T::enrol_hint, false, frame);
    finish(d.message, T::enrol_confirm, confirm_enabled(d), enter, pass);
}

// Runs on the pass that draw_dialog filled. It leaves keep_open set, so the dialog stays up with
// the progress text that finish() draws from d.message.
void confirm_dialog(ClientApp& app, dialog::Enrol& d, DialogPass& pass) {
    if (!pass.confirm || !pass.keep_open) return;
    d.message = T::enrolling;
    (void)app.host_commands.try_send(HostCommand::Enroll{trim_white_space(d.code)});
}

void draw_dialog(ClientApp&, dialog::ManagerLogin& d, DialogPass& pass, const FrameInput& frame) {
    explanation(T::login_explanation);
    // The result is dropped on purpose of the form's order: Enter here does not submit, only Enter
    // in the password field below does.
    field(T::email_label, "email-gestor", d.email, T::email_hint, false, frame);
    kit::space(6);
    const bool enter = field(T::password_label, "senha-gestor", d.password, {}, true, frame);
    finish(d.message, T::login_confirm, confirm_enabled(d), enter, pass);
}

void confirm_dialog(ClientApp& app, dialog::ManagerLogin& d, DialogPass& pass) {
    if (!pass.confirm || !pass.keep_open) return;
    d.message = T::signing_in;
    start_manager_login(app, d.email, d.password);
}

void draw_dialog(ClientApp& app, dialog::ManagerLogout& d, DialogPass& pass, const FrameInput& frame) {
    // Without a signed-in manager the placeholder is filled with an empty string, so the optional
    // is not read while empty.
    explanation(fill_placeholder(T::logout_explanation, app.manager ? app.manager->email : std::string()));
    const bool enter = field(T::manager_password_label, "senha-saida", d.password, {}, true, frame);
    finish(d.message, T::logout_confirm, confirm_enabled(d), enter, pass);
}

void confirm_dialog(ClientApp& app, dialog::ManagerLogout& d, DialogPass& pass) {
    if (!pass.confirm || !pass.keep_open) return;
    d.message = T::checking;
    // The token is dereferenced below, so this branch must return before the request.
    if (!app.manager_token) {
        // Nothing to ask the portal: signed out at once, as after a confirmed password.
        logout_manager(app);
        // No request was made, so no answer would come to close the dialog; it has to be closed
        // here.
        pass.keep_open = false;
        app.set_status(std::string(portal_text::signed_out), NoticeLevel::Success);
        return;
    }
    // Only asks whether the password is right. Signing out is not done here: the outcome goes to
    // the sink, and the dialog stays open meanwhile.
    app.portal().verify_manager_password(*app.manager_token, d.password, app.portal_sink());
}

void draw_dialog(ClientApp&, dialog::Unenrol& d, DialogPass& pass, const FrameInput& frame) {
    explanation(T::unenrol_explanation);
    field(T::manager_email_label, "email-desvincular", d.email, T::email_hint, false, frame);
    kit::space(6);
    const bool enter = field(T::manager_password_label, "senha-desvincular", d.password, {}, true, frame);
    finish(d.message, T::unenrol_confirm, confirm_enabled(d), enter, pass);
}

void confirm_dialog(ClientApp& app, dialog::Unenrol& d, DialogPass& pass) {
    if (!pass.confirm || !pass.keep_open) return;
    d.message = T::checking;
    // Trims a copy, so the field keeps what the user typed if the dialog stays open; the copy is
    // then moved into the request.
    std::string email = trim_white_space(d.email);
    // Taken from freshly loaded settings, not from the app's copy in memory.
    const auto token = portal_agent_token(load_settings());
    if (!token) {
        // No enrolment to undo at the portal: forgotten at once, as after a successful unlink.
        forget_portal_agent_token(app);
        pass.keep_open = false;
        app.set_status(std::string(portal_text::unlinked), NoticeLevel::Success);
        return;
    }
    app.portal().unenroll(std::move(email), d.password, *token, app.portal_sink());
}

// Has no confirm_enabled rule and does not read Enter: saving goes through the button alone, which
// stays enabled even for an empty name.
void draw_dialog(ClientApp&, dialog::RenameDevice& d, DialogPass& pass, const FrameInput&) {
    kit::label(fill_placeholder(T::rename_id, format_support_id(d.code)));
    kit::FieldRules rules;
    rules.max_chars = max_device_name_chars;
    kit::text_field("nome-dispositivo", d.name, {}, dialog_content_width(), rules);
    kit::space(10);
    if (kit::button(T::cancel)) pass.keep_open = false;
    ImGui::SameLine();
    if (kit::button(T::save, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
}

// Nothing is waited for, so unlike the portal dialogs this one closes in the same pass that saves.
void confirm_dialog(ClientApp& app, dialog::RenameDevice& d, DialogPass& pass) {
    if (!pass.confirm || !pass.keep_open) return;
    save_device_rename(app, d.code, d.name);
    pass.keep_open = false;
}

}  // namespace corvane::app
