/*
 * Fills the session's state from the engine's start report and keeps the conversation within its
 * limit.
 */
#include "app/session/session_view.hpp"

namespace corvane::app {

// A guest sees the peer's name, or a general label when that is empty; the other role sees its own
// device's label.
SessionView::SessionView(const SessionStart& start)
    : session_id(start.session_id),
      role(start.role),
      unattended(start.unattended),
      permissions(start.permissions),
      session_code(start.session_code),
      verification_code(start.verification_code),
      device_label(start.role == SessionRole::Guest
                       ? (start.peer_name.empty() ? std::string(session_text::remote_device) : start.peer_name)
                       : std::string(session_text::this_device)),
      commands(start.commands),
      frame(start.frame),
      control_label(start.role == SessionRole::Guest ? session_text::guest_control_label
                                                     : session_text::host_control_label) {}

// chat_dropped plus the list's size is the number ever added: the 501st message leaves 500 and a
// count of 1.
void SessionView::add_chat_message(std::string text, bool sent_by_me) {
    chat_messages.push_back(ChatMessage{std::move(text), sent_by_me});
    while (chat_messages.size() > chat_history_limit) {
        chat_messages.pop_front();
        ++chat_dropped;
    }
}

}  // namespace corvane::app
