// The consent prompt: what the person at this computer allows a helper asking for a session.

#include "app/dialogs/dialog_window.hpp"
#include "app/kit/widgets.hpp"
#include "app/prompt_texts.hpp"
#include "app/screens.hpp"
#include "app/text_rules.hpp"

namespace corvane::app {

namespace {

// A prompt that pops up under a moving pointer takes no press meant for what was there before it.
constexpr Duration consent_arming_time = std::chrono::milliseconds(500);

enum class Consent { None, Refuse, Accept };

}  // namespace

void show_consent_prompt(ClientApp& app) {
    if (!app.pending_request) return;
    PendingRequest& request = *app.pending_request;
    Consent decision = Consent::None;

    const Instant now = app.now();
    if (!request.shown_at) request.shown_at = now;
    const Duration since_shown = now - *request.shown_at;
    const bool armed = since_shown >= consent_arming_time;
    if (!armed) app.window().repaint_after(consent_arming_time - since_shown);

    begin_dialog_window(prompt_text::consent_kicker, prompt_text::consent_title);
    // Widgets of their own per request: a press begun on an earlier request's prompt is not
    // released onto this one.
    ImGui::PushID(request.request_id.to_string().c_str());
    kit::wrapped_label(fill_placeholder(prompt_text::consent_line,
                                        request.peer_label.empty() ? prompt_text::someone : request.peer_label));
    kit::space(10);
    kit::option_row(request.switches.control, prompt_text::control_title, prompt_text::control_hint);
    kit::option_row(request.switches.audio, prompt_text::audio_title, prompt_text::audio_hint);
    kit::option_row(request.switches.clipboard, prompt_text::clipboard_title, prompt_text::clipboard_hint);
    kit::option_row(request.switches.files, prompt_text::files_title, prompt_text::files_hint);
    kit::space(12);
    ImGui::BeginDisabled(!armed);
    if (kit::button(prompt_text::refuse, ImVec2(120, 32))) decision = Consent::Refuse;
    ImGui::SameLine();
    if (kit::button(prompt_text::allow, ImVec2(160, 32), kit::confirm_look(true))) decision = Consent::Accept;
    ImGui::EndDisabled();
    ImGui::PopID();
    end_dialog_window();

    if (decision == Consent::Accept) {
        app.send_host_command(HostCommand::Decide{request.request_id, true, request.switches});
        app.pending_request.reset();
    } else if (decision == Consent::Refuse) {
        app.send_host_command(HostCommand::Decide{request.request_id, false, Permissions{}});
        app.set_status(std::string(prompt_text::refused), NoticeLevel::Info);
        app.pending_request.reset();
    }
}

}  // namespace corvane::app
