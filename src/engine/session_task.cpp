#include "engine/session_task.hpp"

namespace corvane {

namespace {

// Ends the session for the parent and the interface once, whichever way its task ends.
class SessionEndGuard {
public:
    SessionEndGuard(SessionBusyFlag busy, EngineEventSink sink, Uuid session_id, Sender<Uuid> parent)
        : busy_(std::move(busy)), sink_(std::move(sink)), session_id_(session_id), parent_(std::move(parent)) {}
    SessionEndGuard(const SessionEndGuard&) = delete;
    SessionEndGuard& operator=(const SessionEndGuard&) = delete;
    ~SessionEndGuard() { end(std::string(SESSION_FAILED_TEXT)); }

    void end(std::string reason) {
        if (ended_) return;
        ended_ = true;
        busy_->store(false);
        forward_engine_event(sink_, EngineEvent::SessionEnded{std::move(reason), session_id_});
        (void)parent_.try_send(session_id_);
    }

private:
    SessionBusyFlag busy_;
    EngineEventSink sink_;
    Uuid session_id_;
    Sender<Uuid> parent_;
    bool ended_ = false;
};

Task<void> run_guarded(SessionBody body, SessionTaskInputs inputs, SessionBusyFlag busy, Sender<Uuid> ended) {
    SessionEndGuard guard(std::move(busy), inputs.sink, inputs.session_id, std::move(ended));
    std::string reason = co_await body(std::move(inputs));
    guard.end(std::move(reason));
}

}  // namespace

void end_child_session(std::optional<ChildSession>& session, std::string_view reason) {
    if (!session) return;
    auto ending = std::move(*session);
    session.reset();
    (void)ending.inbox.try_send(SessionCommand::Ended{std::string(reason)});
}

std::vector<IceServer> clone_ice_servers(const std::vector<IceServer>& servers) { return servers; }

void spawn_session_task(const boost::asio::any_io_executor& executor, const SessionBody& body,
                        SessionTaskInputs inputs, SessionBusyFlag busy, Sender<Uuid> ended) {
    spawn_task(executor, run_guarded(body, std::move(inputs), std::move(busy), std::move(ended)));
}

Task<std::string> run_session_task(SessionTaskInputs inputs) {
    forward_engine_event(inputs.sink,
                         EngineEvent::Session{SessionEvent::ConnectionText{"Conectando computadores…"}, inputs.session_id});
    while (true) {
        auto command = co_await inputs.inbox.recv();
        if (!command) co_return std::string(SESSION_ENDED_TEXT);
        if (auto* ended = std::get_if<SessionCommand::Ended>(&command->value)) co_return std::move(ended->reason);
        if (std::holds_alternative<SessionCommand::EndByUser>(command->value)) {
            std::optional<ClientMessage> end = ClientMessage::SessionEnd{};
            co_await inputs.signal.send(std::move(end));
            co_return std::string(SESSION_ENDED_BY_YOU_TEXT);
        }
    }
}

}  // namespace corvane
