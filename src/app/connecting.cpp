/*
 * Takes the guest from a typed support ID to a running connect attempt by way of two modal
 * dialogs. Each draw_dialog edits the dialog's own text and records the user's choice in the
 * DialogPass, and the matching confirm_dialog acts on that choice. Both dialogs end in
 * connect_to_device, which refuses bad input with a status message or else replaces the attempt
 * held in app.pending_connect. A refusal comes before the old attempt is cancelled, so that
 * attempt keeps running.
 */
#include "app/connecting.hpp"

#include "app/dialogs/dialog_host.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/input_queue.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/text_rules.hpp"
#include "platform/access_code.hpp"

namespace corvane::app {

namespace {

namespace T = connecting_text;

constexpr std::size_t support_id_digits = 9;
// Both limits are accepted: 12 and 128 characters pass, 11 and 129 are refused.
constexpr std::size_t manager_password_min = 12;
constexpr std::size_t manager_password_max = 128;

std::string all_digits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

}  // namespace

// Extra digits are cut silently: "123 456 789 0" gives "123456789". connect_to_device counts all
// the digits instead and refuses the same text.
std::string first_nine_digits(std::string_view text) {
    std::string digits = all_digits(text);
    if (digits.size() > support_id_digits) digits.resize(support_id_digits);
    return digits;
}

void open_access_code_dialog(ClientApp& app, std::string_view id_text) {
    std::string digits = first_nine_digits(id_text);
    // Longer input is already cut to nine, so this catches IDs that are too short.
    if (digits.size() != support_id_digits) {
        app.set_status(std::string(T::enter_nine_digits), NoticeLevel::Error);
        return;
    }
    app.modal = dialog::AccessCode{std::move(digits), std::string()};
}

void cancel_pending_connect(ClientApp& app) {
    if (!app.pending_connect) return;
    // The sender is moved out first because the reset destroys what the optional holds; the signal
    // then goes out with no attempt recorded any more.
    auto cancel = std::move(app.pending_connect->cancel);
    app.pending_connect.reset();
    (void)cancel.send(CancelSignal{});
}

void connect_to_device(ClientApp& app, std::string_view id_text, std::optional<std::string> manager_password,
                       std::optional<std::string> access_code) {
    const std::string digits = all_digits(id_text);
    if (digits.size() != support_id_digits) {
        app.set_status(std::string(T::enter_nine_digits), NoticeLevel::Error);
        return;
    }
    // The own ID is compared as stored, without stripping separators. While it is not known yet,
    // this check lets the ID through.
    if (app.support_id && app.support_id->size() == support_id_digits && *app.support_id == digits) {
        app.set_status(std::string(T::own_device), NoticeLevel::Error);
        return;
    }
    if (app.session) {
        app.set_status(std::string(T::end_session_first), NoticeLevel::Error);
        return;
    }
    if (manager_password) {
        const std::size_t chars = utf8_length(*manager_password);
        if (chars < manager_password_min || chars > manager_password_max) {
            app.set_status(std::string(T::bad_manager_password), NoticeLevel::Error);
            return;
        }
    }
    // Nothing below refuses the request, so the previous attempt is given up only here.
    cancel_pending_connect(app);
    app.set_status(std::string(manager_password ? T::connecting_as_manager : T::request_sent),
                   NoticeLevel::Info);
    // Numbers start at 1 and are not reused. The engine and pending_connect get the same number,
    // so a result can be matched to its attempt.
    const std::uint64_t attempt = ++app.connect_attempts;
    app.pending_connect = PendingConnect{
        attempt, app.engine().connect(ConnectAttempt{digits, std::move(manager_password), std::move(access_code), attempt},
                                      app.engine_events_tx, app.session_active)};
}

// ---- AccessCode ----

void draw_dialog(ClientApp&, dialog::AccessCode& d, DialogPass& pass, const FrameInput& frame) {
    kit::wrapped_label(T::access_code_explanation, FontFace::Sans, 12, colors::muted);
    kit::space(10);
    kit::label(T::access_code_label);
    // Focus every frame would take the press of "Conectar" away: ask for it only when nothing is
    // being pressed or edited.
    if (ImGui::IsWindowAppearing() || !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    const std::string hint = std::string(T::access_code_hint) + std::string(T::access_code_sample);
    kit::FieldRules rules;
    rules.access_code = true;
    kit::text_field("codigo-de-acesso", d.code, hint, dialog_content_width(), rules,
                    kit::FieldLook{FontFace::SansBold, heading_text_size, 0});
    // confirm_dialog normalises the code the same way, so what counts as complete here is what
    // gets sent.
    const bool complete = normalize_access_code(d.code).size() == ACCESS_CODE_LENGTH;
    kit::space(10);

    if (kit::button(T::cancel)) pass.keep_open = false;
    ImGui::SameLine();
    ImGui::BeginDisabled(!complete);
    if (kit::button(T::connect, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
    ImGui::EndDisabled();
    // Enter bypasses the disabled button, so it needs its own check for a complete code.
    if (complete && enter_pressed(frame.events)) pass.confirm = true;
    ImGui::SameLine();
    const float link_width = ImGui::CalcTextSize(T::manager_password_link.data(),
                                                 T::manager_password_link.data() +
                                                     T::manager_password_link.size())
                                 .x;
    // Right-aligns the link but never moves it back over the buttons: with the content edge at 400
    // and a link 150 wide, a cursor at 200 moves to 250 and one at 300 stays.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - link_width));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().FramePadding.y);
    if (kit::link(T::manager_password_link)) pass.alternate = true;
    kit::hover_text(T::manager_password_link_hint);
}

void confirm_dialog(ClientApp& app, dialog::AccessCode& d, DialogPass& pass) {
    if (pass.confirm) {
        pass.keep_open = false;
        connect_to_device(app, d.device_id, std::nullopt, normalize_access_code(d.code));
    } else if (pass.alternate) {
        pass.keep_open = false;
        // The ID carries over to the manager dialog; the password starts empty.
        app.modal = dialog::ManagerConnect{d.device_id, std::string()};
    }
}

// ---- ManagerConnect ----

void draw_dialog(ClientApp&, dialog::ManagerConnect& d, DialogPass& pass, const FrameInput&) {
    const float width = dialog_content_width();
    kit::wrapped_label(T::manager_connect_explanation);
    kit::space(8);
    kit::label(T::device_id_label);
    kit::text_field("id-do-dispositivo", d.device_id, T::device_id_hint, width);
    kit::label(T::manager_password_label);
    kit::FieldRules masked;
    masked.masked = true;
    kit::text_field("senha-do-gestor", d.password, T::manager_password_hint, width, masked);
    kit::space(10);
    if (kit::button(T::cancel)) pass.keep_open = false;
    ImGui::SameLine();
    // Nothing is validated here: connect_to_device checks the ID and the password once the dialog
    // has been told to close.
    if (kit::button(T::connect_as_manager, ImVec2(0, 0), kit::confirm_look())) pass.confirm = true;
}

void confirm_dialog(ClientApp& app, dialog::ManagerConnect& d, DialogPass& pass) {
    if (!pass.confirm) return;
    pass.keep_open = false;
    // The main ID field takes over the first nine digits even when the attempt is then refused.
    app.id_field_text = first_nine_digits(d.device_id);
    connect_to_device(app, d.device_id, d.password, std::nullopt);
}

}  // namespace corvane::app
