#include "engine/session_task.hpp"

namespace corvane {

void end_child_session(std::optional<ChildSession>& session, std::string_view reason) {
    if (!session) return;
    auto ending = std::move(*session);
    session.reset();
    (void)ending.inbox.try_send(SessionCommand::Ended{std::string(reason)});
}

std::vector<IceServer> clone_ice_servers(const std::vector<IceServer>& servers) { return servers; }

Task<void> run_session_task(SessionTaskInputs inputs) {
    forward_engine_event(inputs.sink,
                         EngineEvent::Session{SessionEvent::ConnectionText{"Conectando computadores…"}, inputs.session_id});
    std::string reason;
    while (true) {
        auto command = co_await inputs.inbox.recv();
        if (!command) {
            reason = SESSION_ENDED_TEXT;
            break;
        }
        if (auto* ended = std::get_if<SessionCommand::Ended>(&command->value)) {
            reason = ended->reason;
            break;
        }
        if (std::holds_alternative<SessionCommand::EndByUser>(command->value)) {
            std::optional<ClientMessage> end = ClientMessage::SessionEnd{};
            co_await inputs.signal.send(std::move(end));
            reason = SESSION_ENDED_BY_YOU_TEXT;
            break;
        }
    }
    inputs.busy->store(false);
    forward_engine_event(inputs.sink, EngineEvent::SessionEnded{reason, inputs.session_id});
}

}  // namespace corvane
