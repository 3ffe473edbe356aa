// The notification prompt: the manager's messages, one at a time, with a reply when one is asked for.

#include <algorithm>

#include "app/dialogs/dialog_window.hpp"
#include "app/input_queue.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/prompt_texts.hpp"
#include "app/screens.hpp"
#include "app/text_rules.hpp"

namespace corvane::app {

namespace {

// Before scaling; px() converts it where it is used.
constexpr float reply_scroll_limit = 220;
constexpr int glfw_mod_shift = 0x0001;

// Key repeats do not count, so holding Enter down sends no second reply into the next message.
bool enter_without_shift(std::span<const InputEvent> events) {
    for (const auto& event : events) {
        const auto* key = std::get_if<input_event::Key>(&event);
        if (key && key->down && !key->repeat && (key->key == key_enter || key->key == key_keypad_enter) &&
            !(key->mods & glfw_mod_shift))
            return true;
    }
    return false;
}

}  // namespace

void show_notification_prompt(ClientApp& app, const FrameInput& frame) {
    if (app.notifications.empty()) return;
    // A reference into the queue: the buttons below only set flags, and the queue changes after
    // the window has ended, when this is no longer used.
    Notification& first = app.notifications.front();
    bool dismiss = false;
    bool open_chat = false;
    std::optional<std::string> reply_to_send;

    begin_dialog_window(first.title, first.sender);
    {
        ImGui::PushFont(font(FontFace::Sans, 15));
        // Leaves room for the scrollbar, so that the measured line breaks still hold when it
        // appears.
        const float wrap = dialog_content_width() - ImGui::GetStyle().ScrollbarSize;
        const float text_height = ImGui::CalcTextSize(first.text.c_str(), nullptr, false, wrap).y;
        ImGui::PopFont();
        // A short text gets just its own height and 2 more; at scale 1, a text 300 high is cut to
        // 220 and scrolls.
        ImGui::BeginChild("texto", ImVec2(0, std::min(text_height + px(2), px(reply_scroll_limit))), false);
        kit::wrapped_label(first.text, FontFace::Sans, 15, colors::ink);
        ImGui::EndChild();
    }
    if (app.notifications.size() > 1) {
        kit::space(4);
        // The message on screen is not counted: with three in the queue, the label says 2.
        kit::label(fill_placeholder(prompt_text::queued, std::to_string(app.notifications.size() - 1)), FontFace::Sans,
                   11, colors::muted);
    }
    kit::space(12);
    // An empty reply still counts as present. The field edits it in place, so the draft lasts from
    // frame to frame.
    if (first.reply) {
        kit::label(prompt_text::reply_label, FontFace::Sans, 12, colors::muted);
        kit::text_area("resposta", *first.reply, prompt_text::reply_hint, dialog_content_width(), 2);
        // Must come right after the text area, since ImGui's item queries speak of the last item.
        // The deactivated case catches an Enter that makes the field lose focus in the same frame.
        const bool enter = (ImGui::IsItemActive() || ImGui::IsItemDeactivated()) && enter_without_shift(frame.events);
        const std::string trimmed = trim_white_space(*first.reply);
        if (kit::button(prompt_text::close)) dismiss = true;
        ImGui::SameLine();
        ImGui::BeginDisabled(trimmed.empty());
        if (kit::button(prompt_text::send_reply, ImVec2(0, 0), kit::confirm_look(true))) reply_to_send = trimmed;
        ImGui::EndDisabled();
        // Enter goes round the disabled button, so the test for a blank reply is repeated here.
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
        dismiss = true;
    }
    if (open_chat) {
        if (app.session) {
            app.session->chat_panel_open = true;
            app.session->unread_chat_count = 0;
            app.session->viewer_has_keyboard = false;
        }
        app.tab = AppTab::Session;
        // Opening the chat clears every queued chat notice, not just this one: from chat, manager,
        // chat, only the manager's message stays.
        std::erase_if(app.notifications, [](const Notification& n) { return n.chat; });
    } else if (dismiss) {
        app.notifications.pop_front();
    }
}

}  // namespace corvane::app
