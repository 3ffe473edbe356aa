#pragma once
// The in-app notifications (shown one at a time by the notification prompt) and what the presence
// probes learned about saved devices.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

inline constexpr std::string_view manager_message_title = "MENSAGEM DO GESTOR";
inline constexpr std::string_view chat_message_title = "NOVA MENSAGEM";
// The sender of a chat message received on the sharing side.
inline constexpr std::string_view technician_sender = "Técnico";

struct Notification {
    std::string title;
    std::string sender;
    std::string text;
    // Present (starting empty) when the message can be answered: the manager's messages.
    std::optional<std::string> reply;
    bool chat = false;
};

struct PresenceEntry {
    // The support ID the service reported, only when it is exactly 9 characters long.
    std::optional<std::string> code;
    std::optional<std::string> name;
    bool online = false;
    // A probe has finished for this key (also when no answer came).
    bool probed = false;
};

}  // namespace corvane::app
