// The permanent-access dialog and its save and switch-off.

#include "app/dialogs/unattended_access_dialog.hpp"

#include <chrono>

#include "app/dialogs/dialog_host.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/text_rules.hpp"
#include "settings/password_records.hpp"

namespace corvane::app {

namespace {

namespace T = unattended_text;

void password_field(std::string_view label, std::string_view id, std::string& text, std::string_view hint) {
    kit::label(label);
    kit::FieldRules masked;
    masked.masked = true;
    kit::text_field(id, text, hint, dialog_content_width(), masked);
}

}  // namespace

dialog::UnattendedAccess unattended_access_dialog() {
    dialog::UnattendedAccess d;
    // The message line has two uses: it opens with the current state and is later overwritten by
    // the error of a failed save or switch-off.
    d.message = unattended_password_record(load_settings()) ? T::state_enabled : T::state_disabled;
    return d;
}

bool save_unattended_access(ClientApp& app, dialog::UnattendedAccess& d) {
    // Two empty fields count as equal and go on to the length check; unlike in the Preferences
    // dialog, an empty password does not mean keeping the stored one.
    if (d.new_password != d.confirm_password) {
        d.message = T::mismatch;
        return false;
    }
    if (!unattended_password_length_ok(d.new_password)) {
        // The pattern has two placeholders, filled in order: the minimum first, then the maximum.
        d.message = fill_placeholder(T::length, std::to_string(UNATTENDED_PASSWORD_MIN_CHARS),
                                     std::to_string(UNATTENDED_PASSWORD_MAX_CHARS));
        return false;
    }
    // Left until both checks have passed, because deriving the record is the slow step and would
    // be wasted on input that is refused.
    auto record = make_password_record(d.new_password);
    if (!record) {
        d.message = record.take_error();
        return false;
    }
    // The change time is read inside the update, when the record is stored, not when the dialog
    // opened.
    auto saved = update_settings(
        [&](Settings& settings) { set_unattended_record(settings, *record, std::chrono::system_clock::now()); });
    if (!saved) {
        d.message = saved.take_error();
        return false;
    }
    app.set_status(std::string(T::enabled), NoticeLevel::Success);
    return true;
}

// Works without the typed fields, so it succeeds or fails the same way whatever they hold.
bool disable_unattended_access(ClientApp& app, dialog::UnattendedAccess& d) {
    auto saved = update_settings([](Settings& settings) { remove_unattended_record(settings); });
    if (!saved) {
        d.message = saved.take_error();
        return false;
    }
    app.set_status(std::string(T::disabled), NoticeLevel::Success);
    return true;
}

void draw_dialog(ClientApp&, dialog::UnattendedAccess& d, DialogPass& pass, const FrameInput&) {
    // Read anew every frame: whether there is anything to switch off.
    const bool has_record = unattended_password_record(load_settings()).has_value();
    kit::wrapped_label(T::explanation);
    kit::space(8);
    password_field(T::new_password, "senha-gestor-nova", d.new_password, T::new_password_hint);
    password_field(T::confirm_password, "senha-gestor-confirmar", d.confirm_password, T::confirm_password_hint);
    kit::space(4);
    // Drawn muted rather than in the danger colour because the line also carries the plain state
    // text.
    kit::wrapped_label(d.message, FontFace::Sans, 12, colors::muted);
    kit::space(10);
    if (has_record) {
        kit::ButtonLook no_fill;
        no_fill.frameless = true;
        no_fill.text = colors::danger;
        // Reported through `alternate`, apart from `confirm`, so that confirm_dialog can tell
        // switching off from saving.
        if (kit::button(T::disable, ImVec2(0, 0), no_fill)) pass.alternate = true;
        ImGui::SameLine();
    }
    if (kit::button(T::cancel)) pass.keep_open = false;
    ImGui::SameLine();
    if (kit::button(T::save, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
}

void confirm_dialog(ClientApp& app, dialog::UnattendedAccess& d, DialogPass& pass) {
    // Cancel comes first, then switching off, then saving: one pass carries out at most one of
    // them. Either action closes the dialog only on success; a failure leaves it open with the
    // reason in d.message.
    if (!pass.keep_open) return;
    if (pass.alternate) {
        if (disable_unattended_access(app, d)) pass.keep_open = false;
    } else if (pass.confirm) {
        // The password's scrypt runs here, inside the frame.
        if (save_unattended_access(app, d)) pass.keep_open = false;
    }
}

}  // namespace corvane::app
