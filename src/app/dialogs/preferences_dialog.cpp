// The Preferences dialog and its save.

#include "app/dialogs/preferences_dialog.hpp"

#include <optional>

#include "app/app_info.hpp"
#include "app/dialogs/dialog_host.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/edition.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/text_rules.hpp"
#include "platform/folders.hpp"
#include "platform/start_on_login.hpp"
#include "settings/password_records.hpp"

namespace corvane::app {

namespace {

namespace T = preferences_text;

// Shared by the read in preferences_dialog() and the write in save_app_preferences(); both must
// use the same key or the box would not show what was saved.
inline constexpr std::string_view start_on_login_key = "startOnLogin";

void password_field(std::string_view label, std::string_view id, std::string& text, std::string_view hint) {
    kit::label(label, FontFace::Sans, 12);
    kit::FieldRules masked;
    masked.masked = true;
    kit::text_field(id, text, hint, dialog_content_width(), masked);
}

// The new record, none to keep the stored one, or the error text.
Result<std::optional<PasswordRecord>, std::string> new_close_password(const dialog::Preferences& d) {
    // The removal box wins over typed text, because the fields it hides keep their content. An
    // empty new password also means no change, whatever the confirmation holds.
    if (d.remove_password || d.new_password.empty()) return std::optional<PasswordRecord>();
    // Compared before the length, so "abc" against "abcd" reports the mismatch.
    if (d.new_password != d.confirm_password) return fail(std::string(T::mismatch));
    if (!close_password_length_ok(d.new_password)) return fail(std::string(T::too_short));
    auto record = make_password_record(d.new_password);
    if (!record) return fail(record.take_error());
    return std::optional<PasswordRecord>(std::move(*record));
}

Result<void, std::string> apply_start_on_login(bool start) {
    const auto executable = running_executable();
    if (!executable) return fail(std::string(T::no_executable));
    // The entry is built from the path of the program running now, with the switch that starts it
    // minimized.
    auto changed = start ? write_start_on_login(*executable, {minimized_switch}) : remove_start_on_login();
    if (!changed) return fail(fill_placeholder(T::start_on_login_failed, changed.error()));
    return {};
}

}  // namespace

dialog::Preferences preferences_dialog(const ClientApp& app) {
    dialog::Preferences d;
    const auto found = app.settings.find(start_on_login_key);
    // The order of the tests matters: get<bool>() throws on a value of another type, so a missing
    // or non-boolean entry reads as unticked.
    d.start_on_login = found != app.settings.end() && found->second.is_boolean() && found->second.get<bool>();
    return d;
}

bool save_app_preferences(ClientApp& app, dialog::Preferences& d) {
    // Made first because it can fail on what the user typed, before anything outside the dialog is
    // changed.
    auto record = new_close_password(d);
    if (!record) {
        d.error = record.take_error();
        return false;
    }
    if (auto started = apply_start_on_login(d.start_on_login); !started) {
        d.error = started.take_error();
        return false;
    }
    // The lambda touches only the close password and the start-at-login entry; the other settings
    // pass through as they were handed in.
    auto saved = update_settings([&](Settings& settings) {
        if (d.remove_password) {
            remove_exit_password(settings);
        } else if (*record) {
            // Two layers: `record` is the Result, already checked above, and `*record` the
            // optional inside it. When that is empty and removal is not ticked, neither branch
            // runs and the stored password stays.
            set_exit_password(settings, **record);
        }
        settings[std::string(start_on_login_key)] = d.start_on_login;
    });
    if (!saved) {
        d.error = saved.take_error();
        return false;
    }
    // Done only after a successful save, so the copy in memory does not run ahead of the stored
    // settings.
    app.settings = std::move(*saved);
    app.set_status(std::string(T::saved), NoticeLevel::Success);
    return true;
}

void draw_dialog(ClientApp&, dialog::Preferences& d, DialogPass& pass, const FrameInput&) {
    // Read anew every frame: the other edition may set or remove the password meanwhile.
    const bool has_close_password = close_needs_password(load_settings());
    kit::option_row(d.start_on_login, fill_placeholder(T::start_on_login, system_name), T::start_on_login_hint);
    kit::space(6);
    kit::horizontal_rule(dialog_content_width());
    kit::space(8);
    kit::label(T::close_heading, FontFace::SansBold, 11, colors::muted);
    kit::wrapped_label(has_close_password ? T::close_explanation_set : T::close_explanation_unset, FontFace::Sans, 12,
                       colors::muted);
    kit::space(6);
    // Offered only while a password is stored, since otherwise there is nothing to remove.
    if (has_close_password) kit::option_row(d.remove_password, T::remove_password, T::remove_password_hint);
    if (!d.remove_password) {
        // The label changes with the stored state but the id does not, so the field remains the
        // same widget if the password appears or disappears while the user types.
        password_field(has_close_password ? T::change_password : T::new_password, "senha-fechamento-nova",
                       d.new_password, T::new_password_hint);
        password_field(T::confirm_password, "senha-fechamento-confirmar", d.confirm_password, T::confirm_password_hint);
    }
    if (!d.error.empty()) {
        kit::space(4);
        kit::wrapped_label(d.error, FontFace::Sans, body_text_size, colors::danger);
    }
    kit::space(10);
    if (kit::button(T::close)) pass.keep_open = false;
    ImGui::SameLine();
    if (kit::button(T::save, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
}

void confirm_dialog(ClientApp& app, dialog::Preferences& d, DialogPass& pass) {
    // Closing wins over saving. A failed save leaves keep_open set, so the next draw shows d.error
    // and the user can correct the fields.
    if (!pass.confirm || !pass.keep_open) return;
    // The password's scrypt runs here, inside the frame (tens of milliseconds).
    if (save_app_preferences(app, d)) pass.keep_open = false;
}

}  // namespace corvane::app
