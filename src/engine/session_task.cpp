// The session task: set-up of each role, negotiation (offer, answer, candidate queue), the main loop
// over its six sources, and the end with its clean-up.

#include "engine/session_task.hpp"

#include <algorithm>
#include <exception>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "core/heap_retention.hpp"
#include "core/log.hpp"
#include "engine/session_shared.hpp"
#include "media/video_sender.hpp"

namespace corvane {

namespace {

// Ends the session for the parent and the interface once, whichever way its task ends.
class SessionEndGuard {
public:
    // The guard owns its sink, flag and sender, so it can still report the end after the session's
    // inputs have been moved away.
    SessionEndGuard(SessionBusyFlag busy, EngineEventSink sink, Uuid session_id, Sender<Uuid> parent)
        : busy_(std::move(busy)), sink_(std::move(sink)), session_id_(session_id), parent_(std::move(parent)) {}
    SessionEndGuard(const SessionEndGuard&) = delete;
    SessionEndGuard& operator=(const SessionEndGuard&) = delete;
    // Takes effect only when end() was not reached, because the body threw or the task was
    // destroyed while suspended; after end() the ended_ flag makes it do nothing.
    ~SessionEndGuard() { end(std::string(SESSION_FAILED_TEXT)); }

    void end(std::string reason) {
        if (ended_) return;
        ended_ = true;
        // The flag is cleared before the event goes out, so whoever reacts to SessionEnded already
        // finds it false. The parent is told with try_send because a destructor cannot co_await.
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
    // Built before the body starts and before `inputs` is moved into it: the sink and the id are
    // copied out here, and from this point every way out of the coroutine reports the end.
    SessionEndGuard guard(std::move(busy), inputs.sink, inputs.session_id, std::move(ended));
    keep_large_blocks_returnable();
    std::string reason = co_await body(std::move(inputs));
    // Reached only when the body returned normally, so its own reason replaces the failure text.
    guard.end(std::move(reason));
}

}  // namespace

// Empties the parent's handle first and then queues Ended, so the parent has no session from here
// on, while the task still finishes its own clean-up. The main loop returns the given reason and,
// unlike for EndByUser, sends no SessionEnd to the service. An empty handle is left alone.
void end_child_session(std::optional<ChildSession>& session, std::string_view reason) {
    if (!session) return;
    auto ending = std::move(*session);
    session.reset();
    (void)ending.inbox.try_send(SessionCommand::Ended{std::string(reason)});
}

std::vector<IceServer> clone_ice_servers(const std::vector<IceServer>& servers) { return servers; }

void spawn_session_task(const boost::asio::any_io_executor& executor, const SessionBody& body,
                        SessionTaskInputs inputs, SessionBusyFlag busy, Sender<Uuid> ended) {
    // run_guarded takes its parameters by value, so the coroutine holds its own copy of `body` and
    // does not depend on the caller's reference once this function has returned.
    spawn_task(executor, run_guarded(body, std::move(inputs), std::move(busy), std::move(ended)));
}

// The clock and the blocking pool are stored as pointers into `runtime`, which must therefore
// outlive the sessions that use these services. No media clock is set here; SessionShared falls
// back to the ordinary clock when that pointer is null.
SessionServices default_session_services(Runtime& runtime, RtcPeerOptions peer_options) {
    SessionServices services;
    services.clock = &runtime.clock();
    services.blocking_pool = &runtime.blocking_pool();
    services.peer_options = std::move(peer_options);
    services.screen_capture = [] { return media::make_screen_capture(); };
    services.start_input_agent = [](std::optional<DisplayRect> display) { return start_input_agent(display); };
    services.audio.environment.devices = media::system_audio_devices();
    return services;
}

// `services` is declared first in the struct and so initialised first; the two clock references
// are read from the member, not from the moved-from parameter. services.clock must not be null, as
// it is dereferenced unconditionally.
SessionShared::SessionShared(SessionServices services_, Uuid session_id_, SessionRole role_, Permissions permissions_,
                             EngineEventSink sink_, Sender<std::optional<ClientMessage>> signal_, RtcPeer peer_)
    : services(std::move(services_)),
      clock(*services.clock),
      media_clock(services.media_clock != nullptr ? *services.media_clock : *services.clock),
      session_id(session_id_),
      role(role_),
      permissions(permissions_),
      sink(std::move(sink_)),
      signal(std::move(signal_)),
      peer(std::move(peer_)) {}

// After end_session the thread handle is empty and only the stop flag is set again. If the task is
// destroyed earlier, the thread is detached: destroying a joinable std::thread would call
// std::terminate, and joining would block the thread that runs this destructor.
SessionShared::~SessionShared() {
    video_control->stop.store(true);
    if (video_thread && video_thread->joinable()) video_thread->detach();
}

void post_event(const SessionShared& shared, SessionEvent event) {
    forward_engine_event(shared.sink, EngineEvent::Session{std::move(event), shared.session_id});
}

void post_notice(const SessionShared& shared, std::string text, NoticeLevel level) {
    post_event(shared, SessionEvent::Notice{std::move(text), level});
}

// Waits while the parent's channel is full, which holds up the session's main loop for that time.
// The result of the send is dropped, so a failed send does not stop the caller.
Task<void> send_signal(SessionShared& shared, Json payload) {
    std::optional<ClientMessage> message = ClientMessage::Signal{shared.session_id, std::move(payload)};
    (void)co_await shared.signal.send(std::move(message));
}

// Takes the bare sender and not the session state, because run_session_task also needs it when the
// peer connection could not be built and no state exists.
Task<void> send_session_end(const Sender<std::optional<ClientMessage>>& signal) {
    std::optional<ClientMessage> end = ClientMessage::SessionEnd{};
    (void)co_await signal.send(std::move(end));
}

namespace {

std::vector<RtcIceServer> stack_ice_servers(const std::vector<IceServer>& servers) {
    std::vector<RtcIceServer> out;
    out.reserve(servers.size());
    for (const auto& server : servers) out.push_back(RtcIceServer{server.urls, server.username, server.credential});
    return out;
}

DataChannelOptions channel_options(std::string_view label) {
    DataChannelOptions options;
    // On the input channel a lost message is neither repeated nor waited for, so old input does
    // not hold up newer input. The price is that the last pointer position may get lost, which is
    // why resend_pointer repeats it on the control channel. The other channels keep the default
    // options.
    if (label == INPUT_CHANNEL_LABEL) {
        options.ordered = false;
        options.max_retransmits = 0;
    }
    return options;
}

// --- set-up ---------------------------------------------------------------------------------------------

Task<void> set_up_guest(SessionShared& shared, const LatestFrameSlot& frame) {
    // Copied so that the decoder's callback holds its own handle and no reference to the session
    // state.
    auto repaint = shared.sink.repaint;
    auto decoder = media::start_video_decoder(
        frame, [repaint] { if (repaint && *repaint) (*repaint)(); }, shared.keyframe_tx, shared.media_clock);
    if (decoder) {
        // The queue is set only on success. A decoder that fails to start costs a notice, but the
        // set-up goes on, so control and transfers are still negotiated.
        shared.decoder_queue = std::move(*decoder);
    } else {
        post_notice(shared, fill(session_text::decoder_failed, decoder.error()), NoticeLevel::Error);
    }

    // `false` because system sound is the host's part.
    if (shared.permissions.audio) co_await start_session_audio(shared, false);

    // An offer describes only what the connection holds when it is made, so the channels and the
    // video transceiver come first; added later, they could need another round of negotiation.
    for (std::string_view label : {CONTROL_CHANNEL_LABEL, INPUT_CHANNEL_LABEL, TRANSFER_CHANNEL_LABEL}) {
        auto created = co_await create_data_channel(shared.peer, std::string(label), channel_options(label));
        if (!created) {
            // A failure here and in the steps below ends the set-up with a notice, not with an
            // exception: no offer is sent, and the main loop still starts afterwards.
            post_notice(shared, fill(session_text::negotiation_failed, format_rtc_error(created.error())),
                        NoticeLevel::Error);
            co_return;
        }
    }
    auto transceiver = co_await add_video_receive_transceiver(shared.peer);
    if (!transceiver) {
        post_notice(shared, fill(session_text::negotiation_failed, format_rtc_error(transceiver.error())),
                    NoticeLevel::Error);
        co_return;
    }
    auto offer = co_await create_local_description(shared.peer);
    if (!offer) {
        post_notice(shared, fill(session_text::negotiation_failed, format_rtc_error(offer.error())),
                    NoticeLevel::Error);
        co_return;
    }
    Json payload = {{"description", std::move(*offer)}};
    // The answer arrives later as a Signal command in the main loop, which takes it through
    // route_signal to apply_description.
    co_await send_signal(shared, std::move(payload));
}

// --- negotiation --------------------------------------------------------------------------------------

// Host, on an offer: the screen track and its thread (once), then audio (once).
Task<void> start_host_media(SessionShared& shared) {
    // Runs for each offer, including those of an ICE restart; without this test a repeated offer
    // would add a second screen track and a second video thread.
    if (!shared.screen_started) {
        auto track = co_await add_screen_track(shared.peer);
        if (!track) {
            post_notice(shared, fill(session_text::screen_not_started, format_rtc_error(track.error())),
                        NoticeLevel::Error);
        } else {
            // Set as soon as the track exists, whatever becomes of the capture below.
            // supervision_tick also reads it to begin the network grading.
            shared.screen_started = true;
            // A picture loss the guest reports by RTCP gets a keyframe as "video:keyframe" does.
            on_keyframe_request(*track, [control = shared.video_control] { control->peer_keyframe_requested.store(true); });
            // The video thread is no coroutine and cannot co_await, so the closure below carries
            // an entry to this coroutine's executor and writes with the blocking call.
            RuntimeEntry runtime(co_await boost::asio::this_coro::executor);
            media::VideoSenderContext context;
            if (shared.services.screen_capture) context.capture = shared.services.screen_capture();
            context.control = shared.video_control;
            context.status = shared.video_status_tx;
            context.clock = &shared.media_clock;
            // The closure outlives this function, so it holds everything by value. The track is
            // moved into it, which is why the keyframe callback had to be registered before;
            // `*track` must not be used after this point.
            context.write_sample = [runtime, track = std::move(*track)](const media::AccessUnit& unit,
                                                                         Duration duration) -> Result<void, std::string> {
                // duration_cast cuts off any part below a millisecond: 16.7 ms is passed on as 16
                // ms.
                auto written = write_track_sample_blocking(
                    runtime, track, unit.data, std::chrono::duration_cast<std::chrono::milliseconds>(duration));
                if (!written) return fail(format_rtc_error(written.error()));
                return {};
            };
            // Without a capture the track is still part of the answer; just no thread is started
            // to feed it.
            if (context.capture) {
                auto thread = media::start_video_sender(std::move(context));
                if (thread) shared.video_thread = std::move(*thread);
            }
            post_event(shared, SessionEvent::ScreenStatus{std::string(session_text::preparing_screen), false});
        }
    }
    // Stands outside the screen block, so a later offer tries the audio again as long as
    // audio_started is false, even when the screen is already running.
    if (shared.permissions.audio && !shared.audio_started) co_await start_session_audio(shared, true);
}

// The order matters: the answer must be applied as the local description before
// serialize_local_description can read it back from the connection. The first step that fails
// passes its error to the caller, which posts it.
Task<Result<Json, RtcError>> make_answer(SessionShared& shared) {
    auto answer = co_await create_answer(shared.peer);
    if (!answer) co_return fail(answer.take_error());
    auto applied = co_await set_local_description(shared.peer, std::move(*answer));
    if (!applied) co_return fail(applied.take_error());
    co_return co_await serialize_local_description(shared.peer);
}

Task<Result<RtcSdpType, RtcError>> set_remote(SessionShared& shared, const Json& value) {
    auto description = read_session_description(value);
    // A payload that is no readable description becomes an invalid-signal error, so the caller
    // handles it like a refusal by the connection itself.
    if (!description) co_return fail(RtcError::invalid_signal(description.take_error()));
    // Read before the description is moved away; the caller needs it to tell an offer from an
    // answer.
    const RtcSdpType type = description->type;
    auto applied = co_await set_remote_description(shared.peer, std::move(*description));
    if (!applied) co_return fail(applied.take_error());
    co_return type;
}

Task<void> apply_description(SessionShared& shared, const Json& value) {
    auto type = co_await set_remote(shared, value);
    // The queued candidates stay where they are after a refused description, ready for the next
    // one that is accepted.
    if (!type) {
        post_notice(shared, fill(session_text::description_refused, format_rtc_error(type.error())),
                    NoticeLevel::Error);
        co_return;
    }
    // Candidates can be added only once a remote description is set. They go in by order of
    // arrival, and one that is refused does not stop the rest. The exchange empties the queue, so
    // a later description does not add them again.
    for (auto& candidate : std::exchange(shared.pending_candidates, {}))
        (void)co_await add_remote_candidate(shared.peer, std::move(candidate));
    // An answer completes an offer this side made and needs no reply.
    if (*type != RtcSdpType::Offer) co_return;
    // The media come before the answer, so that the answer already covers the screen track and the
    // audio.
    if (shared.role == SessionRole::Host) co_await start_host_media(shared);
    auto answer = co_await make_answer(shared);
    if (!answer) {
        post_notice(shared, fill(session_text::answer_failed, format_rtc_error(answer.error())), NoticeLevel::Error);
        co_return;
    }
    Json payload = {{"description", std::move(*answer)}};
    co_await send_signal(shared, std::move(payload));
}

}  // namespace

// A payload with a description is handled as one even if it also holds a candidate. One that is no
// object, or holds neither, is ignored without a notice.
Task<void> route_signal(SessionShared& shared, Json payload) {
    if (!payload.is_object()) co_return;
    if (auto description = payload.find("description"); description != payload.end()) {
        co_await apply_description(shared, *description);
        co_return;
    }
    auto candidate = payload.find("candidate");
    // A null candidate carries no address to add, so it is dropped here.
    if (candidate == payload.end() || candidate->is_null()) co_return;
    if (!(co_await remote_description(shared.peer))) {
        // Candidates come from the network: the queue is bounded.
        if (shared.pending_candidates.size() < PENDING_CANDIDATES_LIMIT)
            shared.pending_candidates.push_back(std::move(*candidate));
        // Once 256 candidates are waiting, further ones are dropped and the earlier ones kept.
        // apply_description empties the queue.
        co_return;
    }
    (void)co_await add_remote_candidate(shared.peer, std::move(*candidate));
}

namespace {

// --- the main loop ------------------------------------------------------------------------------------------

struct InboxClosed {};
struct PeerEventsClosed {};
struct PointerDue {};
struct TickDue {};
using LoopItem = std::variant<SessionCommand, InboxClosed, RtcEvent, PeerEventsClosed, media::VideoStatus,
                              media::KeyframeRequest, PointerDue, TickDue>;

class MainLoop {
public:
    // The inbox stays with the caller and must outlive the loop; the other three receivers move in
    // and are dropped with it.
    MainLoop(SessionShared& shared, Receiver<SessionCommand>& inbox, Receiver<RtcEvent> events,
             Receiver<media::VideoStatus> capture_status, Receiver<media::KeyframeRequest> keyframes)
        : shared_(shared),
          inbox_(inbox),
          events_(std::move(events)),
          capture_status_(std::move(capture_status)),
          keyframes_(std::move(keyframes)) {
        const Instant start = shared_.now();
        next_tick_ = start;  // the first tick fires at once
        supervision_.loop_start = start;
        // Counting from the start means the first statistics read comes no earlier than 3 s into
        // the loop, although the first tick fires at once.
        supervision_.last_quality_check = start;
    }

    // Runs until the session ends; the reason.
    Task<std::string> run() {
        // One item is handled to its end before the next is taken. This is what keeps the
        // session's routines from overlapping and lets them share state without a lock; a handler
        // that waits long delays everything else, ticks included.
        while (true) {
            LoopItem item = co_await next();
            if (auto* command = std::get_if<SessionCommand>(&item)) {
                if (auto reason = co_await handle_inbox(std::move(*command))) co_return std::move(*reason);
            } else if (std::holds_alternative<InboxClosed>(item)) {
                // With the inbox closed no further command can arrive, so the session ends; the
                // service is not told from here.
                co_return std::string(session_text::ended);
            } else if (auto* event = std::get_if<RtcEvent>(&item)) {
                co_await handle_peer_event(shared_, std::move(*event));
            } else if (std::holds_alternative<PeerEventsClosed>(item)) {
                co_return std::string(session_text::secure_connection_closed);
            } else if (auto* status = std::get_if<media::VideoStatus>(&item)) {
                co_await handle_capture_status(shared_, std::move(*status));
            } else if (std::holds_alternative<media::KeyframeRequest>(item)) {
                co_await request_keyframe(shared_);
            } else if (std::holds_alternative<PointerDue>(item)) {
                co_await resend_pointer(shared_);
            } else {
                // Ticks missed while a handler waited come one after another.
                next_tick_ += SESSION_TICK;
                // A reason from the tick means the other computer has been lost for too long; the
                // service has already been told by then.
                if (auto reason = co_await supervision_tick(shared_, supervision_)) co_return std::move(*reason);
            }
        }
    }

private:
    // Must match the cases in poll(): 0 to 4 have their own case and 5, the tick, is the default.
    // A new source needs a new case, or it would be taken for the tick.
    static constexpr std::size_t branch_count = 6;

    // Only the two ending commands give a reason. EndByUser is this side's decision, so the
    // service is told first; Ended comes from the parent and is passed on without a message.
    // Signals go to the negotiation, and whatever is left goes to handle_session_command.
    Task<std::optional<std::string>> handle_inbox(SessionCommand command) {
        if (std::holds_alternative<SessionCommand::EndByUser>(command.value)) {
            co_await send_session_end(shared_.signal);
            co_return std::string(session_text::ended_by_you);
        }
        if (auto* ended = std::get_if<SessionCommand::Ended>(&command.value)) co_return std::move(ended->reason);
        if (auto* signal = std::get_if<SessionCommand::Signal>(&command.value)) {
            co_await route_signal(shared_, std::move(signal->payload));
            co_return std::nullopt;
        }
        co_await handle_session_command(shared_, std::move(command));
        co_return std::nullopt;
    }

    // One branch, polled without waiting.
    std::optional<LoopItem> poll(std::size_t branch, Instant now) {
        switch (branch) {
            case 0:
                // Received from before the test for the end, so commands queued before the channel
                // closed are still handled.
                if (auto command = inbox_.try_recv()) return LoopItem(std::move(*command));
                if (inbox_.is_ended()) return LoopItem(InboxClosed{});
                return std::nullopt;
            case 1:
                // The same order as for the inbox: the last peer events are handled before the
                // closed channel ends the session.
                if (auto event = events_.try_recv()) return LoopItem(std::move(*event));
                if (events_.is_ended()) return LoopItem(PeerEventsClosed{});
                return std::nullopt;
            case 2:
                // A closed capture-status or keyframe channel is never ready.
                if (auto status = capture_status_.try_recv()) return LoopItem(std::move(*status));
                return std::nullopt;
            case 3:
                if (auto request = keyframes_.try_recv()) return LoopItem(*request);
                return std::nullopt;
            case 4:
                // The deadline stays set here; resend_pointer clears it.
                if (shared_.pointer_deadline && now >= *shared_.pointer_deadline) return LoopItem(PointerDue{});
                return std::nullopt;
            default:
                if (now >= next_tick_) return LoopItem(TickDue{});
                return std::nullopt;
        }
    }

    // The first ready branch, starting each pass at a random one.
    Task<LoopItem> next() {
        while (true) {
            // Read once per pass, so both timers are judged at the same instant whatever the order
            // of the branches.
            const Instant now = shared_.now();
            // With a fixed order a source that is always ready, such as a busy event channel,
            // could keep the later ones and the tick from ever being reached.
            const std::size_t start = detail::random_start(branch_count);
            for (std::size_t k = 0; k < branch_count; ++k) {
                // Wraps around: a start of 4 polls the branches 4, 5, 0, 1, 2, 3.
                if (auto item = poll((start + k) % branch_count, now)) co_return std::move(*item);
            }
            // Nothing was ready, so the wait lasts until the nearer timer at most: with the tick
            // 700 ms away and the pointer due in 150 ms, it ends after 150 ms.
            Instant deadline = next_tick_;
            if (shared_.pointer_deadline) deadline = std::min(deadline, *shared_.pointer_deadline);
            // An ended receiver would be ready at once each time and turn the wait into a busy
            // loop, so it is left out as null. The inbox and the peer events need no such test,
            // because their end stops the loop.
            auto* status = capture_status_.is_ended() ? nullptr : &capture_status_;
            auto* keyframes = keyframes_.is_ended() ? nullptr : &keyframes_;
            auto selected = co_await select(shared_.clock, deadline, &inbox_, &events_, status, keyframes);
            // The index follows the arguments of select: 1 is the inbox, 2 the peer events, 3 the
            // capture status, 4 the keyframe requests.
            switch (selected.index()) {
                case 1:
                    if (auto& command = std::get<1>(selected)) co_return LoopItem(std::move(*command));
                    co_return LoopItem(InboxClosed{});
                case 2:
                    if (auto& event = std::get<2>(selected)) co_return LoopItem(std::move(*event));
                    co_return LoopItem(PeerEventsClosed{});
                case 3:
                    if (auto& item = std::get<3>(selected)) co_return LoopItem(std::move(*item));
                    // The channel ended during the wait; the next pass leaves it out.
                    break;
                case 4:
                    if (auto& item = std::get<4>(selected)) co_return LoopItem(*item);
                    break;
                default:
                    break;  // a timer is due: the next pass finds it
            }
        }
    }

    SessionShared& shared_;
    Receiver<SessionCommand>& inbox_;
    Receiver<RtcEvent> events_;
    Receiver<media::VideoStatus> capture_status_;
    Receiver<media::KeyframeRequest> keyframes_;
    Instant next_tick_;
    SupervisionState supervision_;
};

// --- the end --------------------------------------------------------------------------------------------

// Everything but the last two steps, which the guard of spawn_session_task takes (the busy flag and
// SessionEnded): nothing the session started is left running when they happen.
Task<void> end_session(SessionShared& shared) {
    // Set first, so the video thread can wind down while the steps below run and the join at the
    // end has less to wait for.
    shared.video_control->stop.store(true);
    shared.audio.reset();
    if (shared.input_agent) {
        // Dropping the handle sends the shutdown after the release.
        (void)shared.input_agent->commands.try_send(InputCommand::ReleaseAll{});
        shared.input_agent.reset();
    }
    // This and the transfer clean-up come before the peer connection is closed, since after that
    // no message can reach the other side.
    co_await release_held_inputs(shared);
    co_await drop_incoming_transfer(shared);
    co_await close_rtc_peer(shared.peer);
    if (shared.video_thread) {
        // A std::thread can only be moved; behind a shared_ptr the job that joins it can be
        // copied. The join runs on the blocking pool because here it would hold up the executor
        // and every other task on it.
        auto thread = std::make_shared<std::thread>(std::move(*shared.video_thread));
        // Leaves nothing for the destructor of SessionShared to detach.
        shared.video_thread.reset();
        auto join = [thread] {
            thread->join();
            return true;
        };
        (void)co_await run_blocking(*shared.services.blocking_pool, std::move(join));
    }
    shared.decoder_queue.reset();
}

// Everything after the peer connection was built.
Task<std::string> run_built_session(SessionTaskInputs& inputs, SessionServices services, RtcPeer peer) {
    // Taken out before the peer moves into the session state; the main loop is the only reader.
    Receiver<RtcEvent> events = std::move(peer.events_rx);
    SessionShared shared(std::move(services), inputs.session_id, inputs.role, inputs.permissions, inputs.sink,
                         inputs.signal, std::move(peer));
    // Unbounded, so a sending thread does not wait for room while the loop is busy. Both senders
    // must be in the session state before the set-up and the first offer, which hand them to the
    // decoder and the video sender.
    auto [status_tx, status_rx] = make_unbounded_channel<media::VideoStatus>();
    auto [keyframe_tx, keyframe_rx] = make_unbounded_channel<media::KeyframeRequest>();
    shared.video_status_tx = std::move(status_tx);
    shared.keyframe_tx = std::move(keyframe_tx);

    // The end steps run however the session stops; a fault also tells the service, as the other side
    // would otherwise wait for a session that is gone.
    std::string reason;
    // co_await is not allowed inside a catch block, so the exception is kept here and the clean-up
    // runs after the handler.
    std::exception_ptr fault;
    try {
        post_event(shared, SessionEvent::ConnectionText{std::string(session_text::connecting)});
        post_session_status(shared);
        if (shared.role == SessionRole::Guest) co_await set_up_guest(shared, inputs.frame);
        // Lives inside the try block, so its receivers are gone before end_session runs.
        MainLoop loop(shared, inputs.inbox, std::move(events), std::move(status_rx), std::move(keyframe_rx));
        reason = co_await loop.run();
    } catch (...) {
        fault = std::current_exception();
    }
    if (fault) co_await send_session_end(shared.signal);
    co_await end_session(shared);
    // Thrown again only after the clean-up. In run_guarded it skips the normal end(), so the
    // guard's destructor reports SESSION_FAILED_TEXT.
    if (fault) std::rethrow_exception(fault);
    co_return reason;
}

}  // namespace

// `inputs` is held by value in this coroutine, which keeps the reference given to
// run_built_session valid until the session is over.
Task<std::string> run_session_task(SessionTaskInputs inputs, SessionServices services) {
    auto built = co_await build_rtc_peer(inputs.role, stack_ice_servers(inputs.ice_servers), services.peer_options);
    if (!built) {
        // Without a peer connection there is no session state to clean up, but the service must
        // still hear that this side is out.
        co_await send_session_end(inputs.signal);
        co_return fill(session_text::build_failed, format_rtc_error(built.error()));
    }
    co_return co_await run_built_session(inputs, std::move(services), std::move(*built));
}

}  // namespace corvane
