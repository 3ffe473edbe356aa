// The close-password dialog, its check and the test whether quitting needs it.

#include <thread>

#include <boost/asio/post.hpp>

#include "app/dialogs/dialog_host.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/input_queue.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/prompt_texts.hpp"
#include "app/screens.hpp"
#include "portal/device_endpoints.hpp"
#include "settings/password_records.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::app {

namespace {

bool matches_local_record(const Settings& settings, std::string_view password) {
    const auto record = exit_password_record(settings);
    return record && password_matches(record->salt, record->hash, password);
}

// The portal's answer, on the pool for blocking work: the frame keeps drawing while it waits.
std::shared_ptr<CloseCheck> start_portal_check(ClientApp& app, std::string token, std::string password) {
    auto check = std::make_shared<CloseCheck>();
    boost::asio::post(app.runtime->blocking_pool(), [check, token = std::move(token), password = std::move(password),
                                                     repaint = app.repaint]() mutable {
        const bool allowed = verify_close_password(token, password);
        kit::wipe(password);
        check->outcome.store(allowed ? CloseCheck::Allowed : CloseCheck::Refused);
        if (repaint && *repaint) (*repaint)();
    });
    return check;
}

void refuse(dialog::ClosePassword& d) {
    d.error = std::string(prompt_text::wrong_password);
    kit::wipe(d.password);
}

}  // namespace

bool close_needs_password(ClientApp&, bool policy_requires) {
    return policy_requires || corvane::close_needs_password(load_settings());
}

void draw_dialog(ClientApp& app, dialog::ClosePassword& d, DialogPass& pass, const FrameInput& frame) {
    const bool waiting = app.close_check != nullptr;
    kit::wrapped_label(prompt_text::close_explanation, FontFace::Sans, 12, colors::muted);
    kit::space(10);
    kit::FieldRules masked;
    masked.masked = true;
    // Return ends the field's editing: after a refusal the keyboard goes back to it, so that the
    // password can be typed again at once. Only while nothing is pressed, or a button's press would be lost.
    if (!waiting && (ImGui::IsWindowAppearing() || !ImGui::IsAnyItemActive())) ImGui::SetKeyboardFocusHere();
    ImGui::BeginDisabled(waiting);
    kit::text_field("senha-de-fechamento", d.password, prompt_text::close_hint, dialog_content_width(), masked);
    ImGui::EndDisabled();
    if (ImGui::IsItemDeactivated() && enter_pressed(frame.events) && !waiting) pass.confirm = true;
    if (waiting) {
        kit::space(6);
        kit::wrapped_label(prompt_text::checking_with_portal, FontFace::Sans, 12, colors::muted);
    } else if (!d.error.empty()) {
        kit::space(6);
        kit::wrapped_label(d.error, FontFace::Sans, 12, colors::danger);
    }
    kit::space(10);
    if (kit::button(prompt_text::keep_using)) pass.keep_open = false;
    ImGui::SameLine();
    ImGui::BeginDisabled(waiting);
    if (kit::button(prompt_text::close_app, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
    ImGui::EndDisabled();
}

void confirm_dialog(ClientApp& app, dialog::ClosePassword& d, DialogPass& pass) {
    if (!pass.keep_open) {
        // "Continuar usando": a portal answer still on its way is not wanted any more.
        app.close_check.reset();
        return;
    }
    if (app.close_check) {
        const auto outcome = app.close_check->outcome.load();
        if (outcome == CloseCheck::Waiting) return;
        app.close_check.reset();
        if (outcome == CloseCheck::Allowed) {
            pass.keep_open = false;
            quit_application(app);
        } else {
            refuse(d);
        }
        return;
    }
    if (!pass.confirm) return;
    const Settings settings = load_settings();
    if (matches_local_record(settings, d.password)) {
        pass.keep_open = false;
        quit_application(app);
        return;
    }
    const auto token = portal_agent_token(settings);
    if (app.close_password_required && token) {
        app.close_check = start_portal_check(app, *token, d.password);
        return;
    }
    refuse(d);
}

}  // namespace corvane::app
