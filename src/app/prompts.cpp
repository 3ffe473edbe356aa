// The prompts: consent, copied text, incoming file, and the notification queue.

#include <algorithm>

#include "app/dialogs/dialog_window.hpp"
#include "app/input_queue.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/prompt_texts.hpp"
#include "app/received_files.hpp"
#include "app/screens.hpp"
#include "app/text_rules.hpp"
#include "platform/folders.hpp"

namespace corvane::app {

namespace {

// Limits only what the prompt draws: the count in its text and the copy itself use the whole text.
constexpr std::size_t preview_chars = 240;
// In unscaled units, passed through px() before use; a taller notification text scrolls.
constexpr float reply_scroll_limit = 220;
constexpr int glfw_mod_shift = 0x0001;
// A prompt that pops up under a moving pointer takes no press meant for what was there before it.
constexpr Duration consent_arming_time = std::chrono::milliseconds(500);

// Reads the frame's raw key events. Repeats are skipped, so holding Enter down answers once, and
// the keypad's Enter counts like the main one.
bool enter_without_shift(std::span<const InputEvent> events) {
    for (const auto& event : events) {
        const auto* key = std::get_if<input_event::Key>(&event);
        // `mods` is a set of bits and only Shift is tested: 0x0002 (Control) still counts as
        // Enter, 0x0003 (Control and Shift) does not.
        if (key && key->down && !key->repeat && (key->key == key_enter || key->key == key_keypad_enter) &&
            !(key->mods & glfw_mod_shift))
            return true;
    }
    return false;
}

// None means that no button was pressed this frame, and the prompt stays for the next one.
enum class Consent { None, Refuse, Accept };

}  // namespace

// Draws the pending request anew each frame and only notes which button was pressed; the answer is
// sent after the window is ended. Resetting `pending_request` destroys what `request` refers to,
// so nothing may use it after that.
void show_consent_prompt(ClientApp& app) {
    if (!app.pending_request) return;
    PendingRequest& request = *app.pending_request;
    Consent decision = Consent::None;

    // The arming time counts from the first frame that draws the request, not from its arrival. At
    // 200 ms the buttons are still disabled and a repaint is asked for in 300 ms, so that they
    // come alive without waiting for other input.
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
    // The rows work on the request's own switches, so choices last from frame to frame and are
    // what an acceptance sends.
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
        // A refusal sends default-built permissions, whatever the switches were set to.
        app.send_host_command(HostCommand::Decide{request.request_id, false, Permissions{}});
        app.set_status(std::string(prompt_text::refused), NoticeLevel::Info);
        app.pending_request.reset();
    }
}

namespace {

// `text` refers into the view's offer, so the buttons only set `done` and the offer is dropped at
// the very end. Until a button is pressed the offer stays and the prompt is drawn again.
void show_incoming_text_prompt(ClientApp& app, SessionView& view) {
    const std::string& text = *view.clipboard_offer;
    bool done = false;
    begin_dialog_window(prompt_text::text_kicker, prompt_text::text_title);
    kit::wrapped_label(fill_placeholder(prompt_text::text_line, std::to_string(utf8_length(text))));
    kit::space(6);
    kit::CardLook look;
    look.fill = colors::page;
    look.radius = 6;
    look.padding_x = 8;
    look.padding_y = 8;
    kit::begin_card(look, dialog_content_width());
    // ImGui takes the wrap position in window coordinates, not as a width, hence the cursor is
    // added: a cursor at 20 and a content width of 300 wrap at 320.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kit::card_content_width());
    kit::label(first_chars(text, preview_chars), FontFace::Mono, 11, colors::ink);
    ImGui::PopTextWrapPos();
    kit::end_card();
    kit::space(10);
    if (kit::button(prompt_text::refuse)) done = true;
    ImGui::SameLine();
    if (kit::button(prompt_text::copy_text, ImVec2(0, 0), kit::confirm_look(true))) {
        const auto copied = app.clipboard().set_text(text);
        if (copied) {
            app.set_status(std::string(prompt_text::text_copied), NoticeLevel::Success);
        } else {
            app.set_status(copied.error(), NoticeLevel::Error);
        }
        // A failed copy also closes the prompt; its error is left in the status line.
        done = true;
    }
    end_dialog_window();
    if (done) view.clipboard_offer.reset();
}

// Notes the choice while drawing and carries it out after the window is ended, because each
// outcome empties the offer that `offer` refers to.
void show_incoming_file_prompt(ClientApp& app, SessionView& view) {
    const FileOffer& offer = *view.file_offer;
    enum class Choice { Undecided, Refuse, Save, Choose } choice = Choice::Undecided;
    begin_dialog_window(prompt_text::file_kicker, prompt_text::file_title);
    kit::wrapped_label(fill_placeholder(prompt_text::file_line, offer.file_name, file_size_text(offer.size)));
    kit::space(10);
    if (kit::button(prompt_text::refuse)) choice = Choice::Refuse;
    ImGui::SameLine();
    if (kit::button(prompt_text::choose_place)) choice = Choice::Choose;
    ImGui::SameLine();
    if (kit::button(prompt_text::save_downloads, ImVec2(0, 0), kit::confirm_look(true))) choice = Choice::Save;
    end_dialog_window();

    switch (choice) {
        // Returns before the reset at the end, which keeps the offer for the next frame.
        case Choice::Undecided: return;
        case Choice::Choose: {
            // The offer is moved out and its slot emptied first, so the prompt is gone while the
            // place is being chosen. No decision is sent to the session here: the engine gets the
            // event channel to report on. `offer` must not be used after the reset.
            FileOffer taken = std::move(*view.file_offer);
            view.file_offer.reset();
            app.engine().choose_save_path(view.session_id, std::move(taken.transfer_id), std::move(taken.file_name),
                                          app.engine_events_tx);
            return;
        }
        // A decision without a path is the refusal; one with a path accepts the file and says
        // where it goes.
        case Choice::Refuse: view.send(SessionCommand::DecideFile{offer.transfer_id, std::nullopt}); break;
        case Choice::Save:
            view.send(SessionCommand::DecideFile{offer.transfer_id, unique_download_path(downloads_dir(), offer.file_name)});
            break;
    }
    view.file_offer.reset();
}

}  // namespace

// Shows one prompt at a time, copied text before a file: with both waiting, the file prompt
// appears once the text has been answered.
void show_session_prompts(ClientApp& app) {
    if (!app.session) return;
    if (app.session->clipboard_offer) {
        show_incoming_text_prompt(app, *app.session);
    } else if (app.session->file_offer) {
        show_incoming_file_prompt(app, *app.session);
    }
}

// Shows the front of the queue only. The buttons set flags, and the queue is changed after the
// window is ended, since `first` refers to its front element.
void show_notification_prompt(ClientApp& app, const FrameInput& frame) {
    if (app.notifications.empty()) return;
    Notification& first = app.notifications.front();
    bool dismiss = false;
    bool open_chat = false;
    std::optional<std::string> reply_to_send;

    begin_dialog_window(first.title, first.sender);
    {
        ImGui::PushFont(font(FontFace::Sans, 15));
        // Measured with the font the label below uses and with the scrollbar's width taken off, so
        // that the height still holds when the bar appears.
        const float wrap = dialog_content_width() - ImGui::GetStyle().ScrollbarSize;
        const float text_height = ImGui::CalcTextSize(first.text.c_str(), nullptr, false, wrap).y;
        ImGui::PopFont();
        // The child is as tall as its text up to the limit: at scale 1 a text 100 high gets 102,
        // one 400 high gets 220 and scrolls.
        ImGui::BeginChild("texto", ImVec2(0, std::min(text_height + px(2), px(reply_scroll_limit))), false);
        kit::wrapped_label(first.text, FontFace::Sans, 15, colors::ink);
        ImGui::EndChild();
    }
    // The one on show is not counted: three in the queue read "+2 mensagem(ns) na fila".
    if (app.notifications.size() > 1) {
        kit::space(4);
        kit::label(fill_placeholder(prompt_text::queued, std::to_string(app.notifications.size() - 1)), FontFace::Sans,
                   11, colors::muted);
    }
    kit::space(12);
    if (first.reply) {
        kit::label(prompt_text::reply_label, FontFace::Sans, 12, colors::muted);
        kit::text_area("resposta", *first.reply, prompt_text::reply_hint, dialog_content_width(), 2);
        // The ImGui calls ask about the last item, so this must directly follow the text area. The
        // deactivated case covers the frame in which the field stops being edited, when it is no
        // longer active but Enter may have been pressed in it.
        const bool enter = (ImGui::IsItemActive() || ImGui::IsItemDeactivated()) && enter_without_shift(frame.events);
        // A reply of nothing but white space becomes empty, which disables the send button and
        // makes Enter do nothing. The field keeps what was typed; only the trimmed copy is sent.
        const std::string trimmed = trim_white_space(*first.reply);
        if (kit::button(prompt_text::close)) dismiss = true;
        ImGui::SameLine();
        ImGui::BeginDisabled(trimmed.empty());
        if (kit::button(prompt_text::send_reply, ImVec2(0, 0), kit::confirm_look(true))) reply_to_send = trimmed;
        ImGui::EndDisabled();
        if (enter && !trimmed.empty()) reply_to_send = trimmed;
    } else {
        if (kit::button(prompt_text::ok)) dismiss = true;
        if (first.chat) {
            ImGui::SameLine();
            if (kit::button(prompt_text::open_chat, ImVec2(0, 0), kit::confirm_look(true))) open_chat = true;
        }
    }
    end_dialog_window();

    if (reply_to_send) {
        app.send_host_command(HostCommand::PortalReply{std::move(*reply_to_send)});
        app.set_status(std::string(prompt_text::reply_sent), NoticeLevel::Success);
        // Sending also dismisses, so the notification leaves the queue below.
        dismiss = true;
    }
    if (open_chat) {
        if (app.session) {
            app.session->chat_panel_open = true;
            app.session->unread_chat_count = 0;
            // Without this flag keyboard_captured is false, so what is typed next is not forwarded
            // to the remote computer.
            app.session->viewer_has_keyboard = false;
        }
        app.tab = AppTab::Session;
        // Opening the chat answers every chat notification at once, the front one included; the
        // others stay queued.
        std::erase_if(app.notifications, [](const Notification& n) { return n.chat; });
    } else if (dismiss) {
        app.notifications.pop_front();
    }
}

}  // namespace corvane::app
