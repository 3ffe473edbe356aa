#pragma once
// The keyboard capture's way into a running session: captured keys become key input commands.

#include <string>
#include <string_view>
#include <utility>

#include "core/channel.hpp"
#include "engine/session_command.hpp"
#include "platform/keyboard_capture.hpp"

namespace corvane {

// What the shell puts into the capture's session slot when a session starts: each key is sent to the
// session as SessionCommand::Input with a key WireInput; once the session's inbox is closed it is dropped.
inline SessionKeySender session_key_input(Sender<SessionCommand> commands) {
    return [commands = std::move(commands)](std::string_view code, bool down) {
        (void)commands.try_send(SessionCommand::Input{WireInput::Key{std::string(code), down}});
    };
}

}  // namespace corvane
