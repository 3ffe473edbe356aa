/*
 * Runs a guest's attempt to join another computer, and separately a short probe of a device's
 * status. The attempt is one loop that waits on signalling events, the cancel channel and the end
 * of its session, and handles one item at a time. An accepted request starts a session task on the
 * same executor; the loop then stays alive to pass signals to it, since both use the same
 * connection. Handlers stop the loop by setting finished_. The probe keeps no such state: it asks
 * once and reports what it learned by its deadline.
 */
#include "engine/guest_connect_task.hpp"

#include <tuple>

#include <boost/asio/this_coro.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "engine/latest_frame_slot.hpp"
#include "engine/session_task.hpp"

namespace corvane {

namespace {

// State of one attempt, touched only by the coroutine in run(). current_ is set while the attempt
// has a session, and several handlers choose their behaviour by it.
class GuestConnectTask {
public:
    // manager_ reads in_ and not the parameter, which has been moved from by then. This relies on
    // in_ being declared before manager_.
    GuestConnectTask(GuestConnectInputs inputs, EngineServices services)
        : in_(std::move(inputs)), services_(std::move(services)), manager_(in_.manager_password.has_value()) {
        std::tie(ended_tx_, ended_rx_) = make_unbounded_channel<Uuid>();
    }

    Task<void> run() {
        connection_ = co_await services_.connect_signal();
        while (!finished_) {
            // No deadline is given, so the wait has no time limit of its own. The indexes follow
            // the argument order: 1 for signalling, 2 for cancel, 3 for the session's end.
            auto item = co_await select(*services_.clock, std::nullopt, &connection_.events, &in_.cancel, &ended_rx_);
            if (item.index() == 3) {
                // Read without a check because this object keeps a sender of that channel itself,
                // so the channel does not close while the loop runs.
                co_await on_session_over(*std::get<3>(item));
            } else if (item.index() == 2) {
                // A closed cancel channel counts as a cancel only before a session exists.
                // Afterwards it is replaced by an empty receiver, as a closed one would be ready
                // again on each turn of the loop.
                if (std::get<2>(item) || !current_) {
                    co_await on_cancel();
                } else {
                    // Dropped when the session started: it is no longer waited on.
                    in_.cancel = Receiver<CancelSignal>();
                }
            } else if (auto& event = std::get<1>(item)) {
                co_await on_signal_event(std::move(*event));
            } else {
                on_connection_ended();
            }
        }
        // Posted once after the loop, whichever handler ended it, and therefore after the last
        // status text.
        post(EngineEvent::GuestFinished{in_.attempt});
    }

private:

    void post(EngineEvent event) { forward_engine_event(in_.sink, std::move(event)); }
    void status(std::string_view text, NoticeLevel level) {
        post(EngineEvent::GuestStatus{std::string(text), level});
    }

    Task<void> send(ClientMessage message) { co_await connection_.commands.send(std::move(message)); }
    Task<void> close_connection() { co_await connection_.commands.send(std::nullopt); }

    void end_session(std::string_view reason) { end_child_session(current_, reason); }

    // A cancel also ends a session the attempt has started: it would be left without signalling.
    Task<void> on_cancel() {
        end_session(SESSION_ENDED_BY_YOU_TEXT);
        co_await close_connection();
        status(guest_text::cancelled, NoticeLevel::Info);
        finished_ = true;
    }

    // The attempt lives as long as its session: when the session ends by itself, the attempt is over.
    Task<void> on_session_over(const Uuid& session_id) {
        // An id other than the current session's is ignored, so a late report cannot end the
        // attempt.
        if (!current_ || current_->id != session_id) co_return;
        current_.reset();
        co_await close_connection();
        finished_ = true;
    }

    // Another session of this computer runs: this attempt cannot have one.
    Task<void> refuse_busy() {
        status(guest_text::session_open, NoticeLevel::Error);
        co_await close_connection();
        finished_ = true;
    }

    // Covers both a Closed event and the end of the event channel. No close command is sent, as
    // the connection is already over.
    void on_connection_ended() {
        end_session(SIGNAL_CONNECTION_ENDED_TEXT);
        finished_ = true;
    }

    Task<void> on_signal_event(SignalEvent event) {
        if (std::holds_alternative<SignalEvent::Connected>(event.value)) {
            // Only an early look, so that no request goes out while a session runs. Another
            // session can still start while the request waits, which is why start_session() claims
            // the slot for itself.
            if (in_.busy->load()) {
                co_await refuse_busy();
                co_return;
            }
            ClientMessage join = ClientMessage::GuestJoin{in_.code, in_.manager_password, in_.access_code};
            co_await send(std::move(join));
        } else if (auto* error = std::get_if<SignalEvent::Error>(&event.value)) {
            // During a session the error text is not shown. In either case the loop goes on until
            // the connection closes or something else ends the attempt.
            if (!current_) status(error->text, NoticeLevel::Error);
        } else if (std::holds_alternative<SignalEvent::Closed>(event.value)) {
            on_connection_ended();
        } else if (auto* server = std::get_if<SignalEvent::Server>(&event.value)) {
            co_await on_server(std::move(server->message));
        }
    }

    Task<void> on_server(ServerMessage message) {
        using M = ServerMessage;
        if (auto* m = std::get_if<M::TurnCredentials>(&message.value)) {
            // Kept for start_session(), which copies the list; credentials arriving after that do
            // not reach the running session.
            ice_servers_ = std::move(m->ice_servers);
        } else if (std::holds_alternative<M::RequestWaiting>(message.value)) {
            status(manager_ ? guest_text::waiting_manager : guest_text::waiting, NoticeLevel::Info);
        } else if (auto* m = std::get_if<M::RequestRejected>(&message.value)) {
            // The reason "code" wins even for a manager. With another reason or none, the text
            // depends on manager_, so a refused manager password attempt shows manager_refused.
            std::string_view text = m->reason && *m->reason == "code" ? guest_text::wrong_code
                                    : manager_                       ? guest_text::manager_refused
                                                                     : guest_text::user_refused;
            status(text, NoticeLevel::Error);
            end_session(SESSION_ENDED_TEXT);
            co_await close_connection();
            finished_ = true;
        } else if (auto* m = std::get_if<M::RequestAccepted>(&message.value)) {
            co_await start_session(std::move(*m));
        } else if (auto* m = std::get_if<M::Signal>(&message.value)) {
            // Signals naming another session are dropped, and so are those that arrive with no
            // session. try_send does not wait, so a session cannot hold up this loop.
            if (current_ && current_->id == m->session_id)
                (void)current_->inbox.try_send(SessionCommand::Signal{std::move(m->payload)});
        } else if (std::holds_alternative<M::SessionEnded>(message.value)) {
            end_session(SESSION_ENDED_TEXT);
            co_await close_connection();
            finished_ = true;
        } else if (auto* m = std::get_if<M::Error>(&message.value)) {
            status(m->message, NoticeLevel::Error);
        }
    }

    // Turns an acceptance into a running session: claim the slot, record the session in current_,
    // save it, announce it to the application, then spawn its task. Until this returns, the loop
    // reads no further events, so signals for the new session are handled once current_ is set.
    Task<void> start_session(ServerMessage::RequestAccepted accepted) {
        // "session:end" names no session: sent now it would end the one running on this connection.
        if (current_) {
            append_log_line("convidado: request:accepted ignorado durante a sessão " + current_->id.to_string());
            co_return;
        }
        // One session at a time: the one accepted here is ended at once.
        if (!claim_session_slot(in_.busy)) {
            ClientMessage end = ClientMessage::SessionEnd{};
            co_await send(std::move(end));
            co_await refuse_busy();
            co_return;
        }
        // The sender is shared by current_ and the SessionStarted event, so both this loop and the
        // application can command the session. The only receiver goes to the session task.
        auto [inbox_tx, inbox_rx] = make_unbounded_channel<SessionCommand>();
        current_ = ChildSession{accepted.session_id, inbox_tx};

        if (auto remember = services_.remember_saved_session) {
            auto work = [remember, code = accepted.session_code, name = accepted.device_name,
                         id = accepted.device_id] { remember(code, name, id); };
            // Saving is optional: a failure here is swallowed so that it does not stop a session
            // the other side has accepted. It runs on the pool because the function may block.
            try {
                co_await run_blocking(*services_.blocking_pool, std::move(work));
            } catch (...) {
            }
        }

        LatestFrameSlot frame = make_latest_frame_slot();
        // Posted before the task is spawned, so the application hears of the session ahead of the
        // events the task itself posts.
        post(EngineEvent::SessionStarted{SessionStart{accepted.session_code, accepted.device_name,
                                                      accepted.verification_code, inbox_tx, frame, accepted.session_id,
                                                      accepted.permissions, SessionRole::Guest, manager_}});
        // The session gets its own sender for signalling commands and writes to the connection
        // directly, while incoming signals still pass through on_server().
        SessionTaskInputs session{clone_ice_servers(ice_servers_), connection_.commands, std::move(inbox_rx), in_.sink,
                                  frame, accepted.session_id, accepted.permissions, SessionRole::Guest};
        auto executor = co_await boost::asio::this_coro::executor;
        // ended_tx_ is passed on as a copy; the id sent through it wakes the loop in run(), which
        // then closes the connection.
        spawn_session_task(executor, services_.run_session, std::move(session), in_.busy, ended_tx_);
    }

    GuestConnectInputs in_;
    EngineServices services_;
    const bool manager_;
    SignalClient connection_;
    std::vector<IceServer> ice_servers_;
    std::optional<ChildSession> current_;
    // The session's id arrives here when its task ends.
    Sender<Uuid> ended_tx_;
    Receiver<Uuid> ended_rx_;
    bool finished_ = false;
};

}  // namespace

Task<void> run_guest_connect_task(GuestConnectInputs inputs, EngineServices services) {
    // The object lives in this coroutine's frame, and run() works on it through this, so run()
    // must be awaited here and not spawned.
    GuestConnectTask task(std::move(inputs), std::move(services));
    co_await task.run();
}

Task<void> probe_device_status(DeviceStatusProbeInputs inputs, EngineServices services) {
    Clock& clock = *services.clock;
    // One fixed instant for the whole probe: time spent connecting counts, and unrelated events do
    // not extend it.
    const Instant deadline = clock.now() + PROBE_TIMEOUT;
    // Starts as the answer for a device nobody reported on. A timeout or a closed connection
    // leaves it unchanged, and it is still forwarded, so the application gets a result in those
    // cases too.
    EngineEvent::DeviceStatus result{inputs.code, std::nullopt, std::nullopt, false, true};
    SignalClient connection = co_await services.connect_signal();
    // Sends never wait here, so that the whole exchange stays within the deadline.
    while (true) {
        auto item = co_await select(clock, deadline, &connection.events);
        if (item.index() == 0) break;
        auto& event = std::get<1>(item);
        if (!event || std::holds_alternative<SignalEvent::Closed>(event->value)) {
            (void)connection.commands.try_send(std::nullopt);
            break;
        }
        if (std::holds_alternative<SignalEvent::Connected>(event->value)) {
            (void)connection.commands.try_send(ClientMessage::HostStatus{inputs.code, inputs.device_id});
        } else if (auto* server = std::get_if<SignalEvent::Server>(&event->value)) {
            if (auto* status = std::get_if<ServerMessage::HostStatus>(&server->message.value)) {
                // A code of another length is not passed on and leaves reported_code empty, while
                // the name and the online flag are still taken.
                if (status->code.size() == SUPPORT_ID_LENGTH) result.reported_code = status->code;
                result.name = status->device_name;
                result.online = status->online;
                (void)connection.commands.try_send(std::nullopt);
                break;
            }
        }
    }
    forward_engine_event(inputs.sink, std::move(result));
}

}  // namespace corvane
