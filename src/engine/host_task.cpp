/*
 * Runs one loop that waits for signalling events, interface commands, ended sessions and the
 * inventory deadline, and finishes each handler before it takes the next item, so the handlers
 * share the fields without locks. A request goes from on_server to screen, which checks the busy
 * flag and then the password or access code; the user's consent comes back through on_command as
 * accepted_, and start_session needs that record before it spawns a session. Losing the connection
 * ends the session, and open_connection then clears what belonged to the old link, while the
 * access code and the wrong-attempt counts carry over.
 */
#include "engine/host_task.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include <boost/asio/this_coro.hpp>

#include "core/log.hpp"
#include "core/random.hpp"
#include "core/runtime.hpp"
#include "engine/inventory_upload.hpp"
#include "engine/latest_frame_slot.hpp"
#include "engine/session_task.hpp"
#include "platform/access_code.hpp"

namespace corvane {

namespace {

// Longer than the service takes to read a refusal: an end of a request after that names the new one.
constexpr Duration REPLACED_REQUEST_END_WINDOW = std::chrono::seconds(5);

// A permission survives if both sides grant it: control and files against control and audio leaves
// control alone.
Permissions intersect(const Permissions& a, const Permissions& b) {
    return Permissions{a.control && b.control, a.audio && b.audio, a.clipboard && b.clipboard, a.files && b.files};
}

class HostTask {
public:
    HostTask(HostTaskInputs inputs, EngineServices services)
        : in_(std::move(inputs)), services_(std::move(services)), clock_(*services_.clock) {
        std::tie(ended_tx_, ended_rx_) = make_unbounded_channel<Uuid>();
    }

    Task<void> run() {
        reconnect_delay_ = RECONNECT_DELAY_INITIAL;
        renew_requested_ = false;
        wrong_codes_ = 0;
        replace_access_code();
        next_tick_ = clock_.now();
        co_await open_connection();

        // Once the deadline has passed, about one turn in three goes straight to the tick, so a
        // steady stream of events or commands cannot hold it off for good.
        while (true) {
            // The inventory tick takes its turn in random order with the two channels.
            if (clock_.now() >= next_tick_ && random_below(3) == 0) {
                co_await inventory_tick();
                continue;
            }
            // The result's index follows the argument order: 0 is the deadline, 1 a signalling
            // event, 2 a command, 3 the id of an ended session.
            auto item = co_await select(clock_, next_tick_, &connection_.events, &in_.commands, &ended_rx_);
            if (item.index() == 3) {
                // Dereferenced without a test because this object keeps a sender of its own, so
                // the channel does not close while the loop runs.
                on_session_over(*std::get<3>(item));
            } else if (item.index() == 0) {
                co_await inventory_tick();
            } else if (item.index() == 1) {
                auto& event = std::get<1>(item);
                if (event) {
                    co_await on_signal_event(std::move(*event));
                } else {
                    // An event channel that closes without a Closed event counts as a lost
                    // connection too.
                    co_await handle_loss();
                }
            } else {
                auto& command = std::get<2>(item);
                if (!command) {
                    // All command senders are gone: the connection gets the same empty message
                    // that RenewId uses to drop it, and the task ends.
                    co_await connection_.commands.send(std::nullopt);
                    co_return;
                }
                co_await on_command(std::move(*command));
            }
        }
    }

private:
    // What this host last agreed to: a session may never get more than this.
    struct AcceptedDecision {
        Uuid request_id;
        Permissions permissions;
        bool unattended = false;
    };

    // A request that waits for (or got) the user's consent.
    struct PendingConsent {
        Uuid request_id;
        // Set by an acceptance as well as a refusal; a newer request then sends no "replaced"
        // refusal for this one.
        bool answered = false;
        // When this request replaced an unanswered one, which was refused then.
        std::optional<Instant> replaced_at;
    };

    void post(EngineEvent event) { forward_engine_event(in_.sink, std::move(event)); }

    Task<void> send(ClientMessage message) { co_await connection_.commands.send(std::move(message)); }

    Task<void> send_decision(const Uuid& request_id, bool accept, Permissions permissions,
                             std::optional<std::string> reason) {
        ClientMessage message = ClientMessage::RequestDecision{request_id, accept, permissions, std::move(reason)};
        co_await send(std::move(message));
    }

    // Renew is true just for the first registration after a RenewId command; the one after an
    // ended session passes false.
    Task<void> send_register(bool renew) {
        ClientMessage message = ClientMessage::HostRegister{in_.device_id, in_.device_name, renew};
        co_await send(std::move(message));
    }

    // Stores and posts the code together, so that the interface shows the one screen() compares
    // against.
    void replace_access_code() {
        access_code_ = generate_access_code();
        post(EngineEvent::AccessCodeChanged{access_code_});
    }

    // The empty presence goes out first, so no old ID is shown while connecting. The state of the
    // previous connection is then dropped, but renew_requested_ is kept, because the Connected
    // event still has to read it.
    Task<void> open_connection() {
        post(EngineEvent::HostPresence{});
        connection_ = co_await services_.connect_signal();
        ice_servers_.clear();
        current_.reset();
        pending_.reset();
        accepted_.reset();
        connected_ = false;
        renewing_ = false;
    }

    Task<void> inventory_tick() {
        // The deadline moves before the slow collection and stays on its grid; missed ticks are
        // skipped, not made up. With a tick due at 0 s and handled at 4000 s, it steps through
        // 1800 and 3600 to 5400.
        next_tick_ += INVENTORY_INTERVAL;
        const auto now = clock_.now();
        while (next_tick_ <= now) next_tick_ += INVENTORY_INTERVAL;
        co_await upload_inventory(connection_.commands, *in_.agent_token, services_);
    }

    void end_current_session(std::string_view reason) { end_child_session(current_, reason); }

    // The current session ended by itself (its user, its peer, a failure): forget it, and since the code
    // was used, draw a new one as the service's end of a session does.
    void on_session_over(const Uuid& session_id) {
        // An id that no longer matches belongs to a session already dealt with; without this test
        // it would clear a newer session and change the code again.
        if (!current_ || current_->id != session_id) return;
        current_.reset();
        replace_access_code();
    }

    Task<void> handle_loss() {
        // The session's signalling runs over this connection, so it is ended before anything else.
        end_current_session(SIGNAL_CONNECTION_ENDED_TEXT);
        // A renewal dropped the connection on purpose: reconnect at once, with no error notice and
        // no delay.
        if (renewing_) {
            co_await open_connection();
            co_return;
        }
        post(EngineEvent::HostPresence{});
        post(EngineEvent::Notice{std::string(host_text::connection_lost), NoticeLevel::Error});
        // The waits grow 1, 2, 4, 8, 16 and then 30 s, where they stay until a Connected event
        // sets them back to 1 s. Commands sent meanwhile stay queued, since the loop is waiting
        // here.
        co_await sleep_for(clock_, reconnect_delay_);
        reconnect_delay_ = std::min<Duration>(reconnect_delay_ * 2, RECONNECT_DELAY_MAX);
        co_await open_connection();
    }

    Task<void> on_signal_event(SignalEvent event) {
        if (std::holds_alternative<SignalEvent::Connected>(event.value)) {
            reconnect_delay_ = RECONNECT_DELAY_INITIAL;
            connected_ = true;
            // The flag is taken and cleared before registering, so a later reconnect does not
            // renew again.
            bool renew = renew_requested_;
            renew_requested_ = false;
            co_await send_register(renew);
            co_await upload_inventory(connection_.commands, *in_.agent_token, services_);
        } else if (auto* error = std::get_if<SignalEvent::Error>(&event.value)) {
            // Errors are shown while a connection is still being made; after Connected this branch
            // posts nothing.
            if (!connected_) post(EngineEvent::Notice{error->text, NoticeLevel::Error});
        } else if (std::holds_alternative<SignalEvent::Closed>(event.value)) {
            co_await handle_loss();
        } else if (auto* server = std::get_if<SignalEvent::Server>(&event.value)) {
            co_await on_server(std::move(server->message));
        }
    }

    Task<void> on_server(ServerMessage message) {
        using M = ServerMessage;
        if (auto* m = std::get_if<M::TurnCredentials>(&message.value)) {
            // Kept for the sessions that start later on this connection.
            ice_servers_ = std::move(m->ice_servers);
        } else if (auto* m = std::get_if<M::HostReady>(&message.value)) {
            post(EngineEvent::HostPresence{m->code});
        } else if (auto* m = std::get_if<M::RequestIncoming>(&message.value)) {
            co_await screen(*m);
        } else if (auto* m = std::get_if<M::RequestAccepted>(&message.value)) {
            co_await start_session(std::move(*m));
        } else if (std::holds_alternative<M::SessionEnded>(message.value)) {
            // An end can mean three things: the end of a replaced request, which uses up
            // replaced_at so that the next end counts for the new one; the end of the running
            // session, whose code is now spent; or the withdrawal of the pending request.
            if (!current_ && pending_ && ends_the_replaced_request()) {
                pending_->replaced_at.reset();
            } else {
                if (current_) {
                    end_current_session(SESSION_ENDED_TEXT);
                    replace_access_code();
                } else if (pending_) {
                    pending_.reset();
                    post(EngineEvent::Notice{std::string(host_text::request_refused), NoticeLevel::Info});
                }
                // Consent given before the end must not start a session afterwards.
                accepted_.reset();
            }
            co_await send_register(false);
        } else if (auto* m = std::get_if<M::Signal>(&message.value)) {
            // A signal for another session is dropped, such as a late one for a session that has
            // just ended.
            if (current_ && current_->id == m->session_id)
                (void)current_->inbox.try_send(SessionCommand::Signal{std::move(m->payload)});
        } else if (auto* m = std::get_if<M::Error>(&message.value)) {
            post(EngineEvent::Notice{m->message, NoticeLevel::Error});
        } else if (auto* m = std::get_if<M::PortalMessage>(&message.value)) {
            post(EngineEvent::PortalMessage{m->from.empty() ? std::string(host_text::portal_sender) : m->from, m->body});
        } else if (auto* m = std::get_if<M::DeviceEnrolled>(&message.value)) {
            co_await on_enrolled(std::move(*m));
        }
    }

    Task<void> screen(const ServerMessage::RequestIncoming& request) {
        // Checked before the password or code, so a refusal for being busy adds nothing to either
        // wrong-attempt count. A pending request is left as it is.
        if (in_.busy->load()) {
            co_await send_decision(request.request_id, false, {}, std::nullopt);
            post(EngineEvent::Notice{std::string(host_text::session_open), NoticeLevel::Info});
            co_return;
        }
        if (request.unattended) {
            bool admitted = co_await check_manager_password(request.manager_password);
            // The manager password grants control alone; the other permissions keep their default
            // values. No consent prompt is posted on this path.
            Permissions granted{};
            granted.control = admitted;
            // Recorded here because no Decide command will follow, and start_session ignores an
            // acceptance that has no such record.
            if (admitted) accepted_ = AcceptedDecision{request.request_id, granted, true};
            co_await send_decision(request.request_id, admitted, granted, std::nullopt);
            if (!admitted) post(EngineEvent::Notice{std::string(host_text::wrong_password), NoticeLevel::Error});
            co_return;
        }
        if (!access_codes_equal(normalize_access_code(request.access_code), access_code_)) {
            std::optional<std::string> reason(host_text::wrong_code_reason);
            co_await send_decision(request.request_id, false, {}, std::move(reason));
            // Wrong codes one to four each post a notice; the fifth in a row draws a new code and
            // starts the count again, so guesses made so far are worthless.
            wrong_codes_ = static_cast<std::uint8_t>(wrong_codes_ + 1);
            if (wrong_codes_ >= WRONG_CODE_LIMIT) {
                wrong_codes_ = 0;
                replace_access_code();
                post(EngineEvent::Notice{std::string(host_text::code_rotated), NoticeLevel::Error});
            } else {
                post(EngineEvent::Notice{std::string(host_text::wrong_code), NoticeLevel::Error});
            }
            co_return;
        }
        wrong_codes_ = 0;
        // The request it replaces is answered, so that its guest does not wait for a time-out.
        std::optional<Instant> replaced_at;
        // A repeat of the pending id is not refused as its own replacement, and an answered
        // request has had its decision already.
        if (pending_ && !pending_->answered && pending_->request_id != request.request_id) {
            std::optional<std::string> reason(host_text::replaced_reason);
            co_await send_decision(pending_->request_id, false, {}, std::move(reason));
            replaced_at = clock_.now();
        }
        pending_ = PendingConsent{request.request_id, false, replaced_at};
        post(EngineEvent::IncomingRequest{request.peer_label, request.request_id});
    }

    // "session:ended" names no request. When the guest of a replaced request left before the service read
    // our refusal of it, the service ends that request after the new one has arrived here: shortly after
    // a replacement, the first end counts for the replaced request and the new one keeps waiting.
    bool ends_the_replaced_request() const {
        // The caller must have checked pending_. Say B replaces A at 10 s: an end at 12 s counts
        // for A and B keeps waiting, while a first end at 16 s is past the 5 s window and drops B.
        return pending_->replaced_at && clock_.now() - *pending_->replaced_at < REPLACED_REQUEST_END_WINDOW;
    }

    // A run of wrong passwords locks unattended access for a while; locked attempts are refused
    // without running the (deliberately slow) hash.
    Task<bool> check_manager_password(const std::string& password) {
        // Attempts during the lock neither count nor extend it. A fifth wrong password at 100 s
        // locks until 160 s; one at 159 s is refused unchecked, one at 160 s is checked, with the
        // count back at zero.
        if (locked_until_ && clock_.now() < *locked_until_) co_return false;
        locked_until_.reset();
        bool admitted = false;
        // With no verifier set, the attempt is refused and counts as a wrong password.
        if (auto verify = services_.verify_unattended_password) {
            try {
                // The closure owns copies of the verifier and the password, so the pool thread
                // depends on nothing in this coroutine.
                auto check = [verify, password] { return verify(password); };
                admitted = co_await run_blocking(*services_.blocking_pool, std::move(check));
            } catch (...) {
                // A verifier that throws refuses the attempt; an error must not let anyone in.
                admitted = false;
            }
        }
        if (admitted) {
            wrong_passwords_ = 0;
        } else if (++wrong_passwords_ >= WRONG_PASSWORD_LIMIT) {
            wrong_passwords_ = 0;
            locked_until_ = clock_.now() + WRONG_PASSWORD_LOCKOUT;
        }
        co_return admitted;
    }

    Task<void> start_session(ServerMessage::RequestAccepted accepted) {
        // "session:end" names no session: sent now it would end the one running on this connection.
        if (current_) {
            append_log_line("anfitrião: request:accepted ignorado durante a sessão " + current_->id.to_string());
            co_return;
        }
        // Only what this host's user (or the manager password) agreed to.
        if (!accepted_) {
            append_log_line("anfitrião: request:accepted ignorado sem pedido aceito");
            co_return;
        }
        // Copied and then cleared, so one consent starts at most one session; a second acceptance
        // finds no record and is ignored.
        AcceptedDecision decision = *accepted_;
        accepted_.reset();
        pending_.reset();
        // A session of this computer as a guest started after the consent: refuse this one.
        if (!claim_session_slot(in_.busy)) {
            ClientMessage end = ClientMessage::SessionEnd{};
            co_await send(std::move(end));
            post(EngineEvent::Notice{std::string(host_text::session_open), NoticeLevel::Info});
            co_return;
        }

        auto [inbox_tx, inbox_rx] = make_unbounded_channel<SessionCommand>();
        // This sender lets on_server pass signals to the session; the interface gets another, and
        // the receiver moves into the session task.
        current_ = ChildSession{accepted.session_id, inbox_tx};
        LatestFrameSlot frame = make_latest_frame_slot();
        // The service's grant is cut down to what was agreed here, and both the interface and the
        // session get the result.
        Permissions permissions = intersect(accepted.permissions, decision.permissions);

        // Posted before the spawn, so that it comes ahead of anything the session posts to the
        // same sink.
        post(EngineEvent::SessionStarted{SessionStart{accepted.session_code, accepted.device_name,
                                                      accepted.verification_code, inbox_tx, frame, accepted.session_id,
                                                      permissions, SessionRole::Host, decision.unattended}});

        // The ICE servers are cloned because a later session on this connection needs them again.
        SessionTaskInputs session{clone_ice_servers(ice_servers_), connection_.commands, std::move(inbox_rx), in_.sink,
                                  frame, accepted.session_id, permissions, SessionRole::Host};
        auto executor = co_await boost::asio::this_coro::executor;
        // Spawned rather than awaited: the loop must go on running to feed signals to the session
        // and to receive its id through ended_tx_.
        spawn_session_task(executor, services_.run_session, std::move(session), in_.busy, ended_tx_);
    }

    Task<void> on_enrolled(ServerMessage::DeviceEnrolled result) {
        if (result.ok) {
            // The token is stored before the upload, which reads it from the slot and would
            // otherwise send nothing. A success without a token leaves the slot unchanged.
            if (result.agent_token) in_.agent_token->set(result.agent_token);
            co_await upload_inventory(connection_.commands, *in_.agent_token, services_);
            post(EngineEvent::EnrollResult{std::string(host_text::enrolled), result.agent_token, true});
        } else {
            post(EngineEvent::EnrollResult{result.error ? *result.error : std::string(host_text::enrol_failed),
                                           result.agent_token, false});
        }
    }

    Task<void> on_command(HostCommand command) {
        using C = HostCommand;
        if (auto* c = std::get_if<C::Decide>(&command.value)) {
            // The prompt may be answered after its request was withdrawn or replaced; such an
            // answer is ignored.
            if (!pending_ || pending_->request_id != c->request_id) co_return;
            pending_->answered = true;
            if (c->accept) {
                accepted_ = AcceptedDecision{c->request_id, c->permissions, false};
            } else if (accepted_ && accepted_->request_id == c->request_id) {
                accepted_.reset();
            }
            co_await send_decision(c->request_id, c->accept, c->permissions, std::nullopt);
        } else if (std::holds_alternative<C::RenewId>(command.value)) {
            // Renewing drops the connection, which would end the running session.
            if (current_) co_return;
            // Two flags are needed: renewing_ makes handle_loss reconnect quietly and is cleared
            // by open_connection, while renew_requested_ lives on until the new connection
            // registers.
            renewing_ = true;
            renew_requested_ = true;
            co_await connection_.commands.send(std::nullopt);
            co_await handle_loss();
        } else if (auto* c = std::get_if<C::Enroll>(&command.value)) {
            ClientMessage message = ClientMessage::DeviceEnroll{c->token, in_.device_id, in_.device_name};
            co_await send(std::move(message));
        } else if (std::holds_alternative<C::ForgetAgentToken>(command.value)) {
            // From here on inventory uploads do nothing, until an enrolment stores a token again.
            in_.agent_token->set(std::nullopt);
        } else if (std::holds_alternative<C::NewAccessCode>(command.value)) {
            // The counted guesses were aimed at the old code.
            wrong_codes_ = 0;
            replace_access_code();
        } else if (auto* c = std::get_if<C::PortalReply>(&command.value)) {
            ClientMessage message = ClientMessage::PortalReply{c->body};
            co_await send(std::move(message));
        }
    }

    HostTaskInputs in_;
    EngineServices services_;
    // Must stay declared after services_: members are initialised in declaration order, and this
    // reference is bound through services_.clock.
    Clock& clock_;

    SignalClient connection_;
    Duration reconnect_delay_ = RECONNECT_DELAY_INITIAL;
    bool renew_requested_ = false;
    bool renewing_ = false;
    bool connected_ = false;
    std::string access_code_;
    // Between requests this is 0 to 4, since reaching the limit sets it back to zero.
    std::uint8_t wrong_codes_ = 0;
    unsigned wrong_passwords_ = 0;
    // May hold a time already past; the next password check clears it.
    std::optional<Instant> locked_until_;
    std::optional<PendingConsent> pending_;
    std::optional<AcceptedDecision> accepted_;
    std::vector<IceServer> ice_servers_;
    std::optional<ChildSession> current_;
    // Each session's id arrives here when its task ends.
    Sender<Uuid> ended_tx_;
    Receiver<Uuid> ended_rx_;
    Instant next_tick_{};
};

}  // namespace

// The HostTask lives in this coroutine's frame, so it outlasts every handler that run() awaits.
Task<void> run_host_task(HostTaskInputs inputs, EngineServices services) {
    HostTask task(std::move(inputs), std::move(services));
    co_await task.run();
}

}  // namespace corvane
