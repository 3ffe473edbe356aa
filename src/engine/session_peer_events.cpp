// What a running session does with each event of its peer connection.

#include <algorithm>

#include "core/log.hpp"
#include "engine/session_shared.hpp"
#include "transport/peer_checks.hpp"

namespace corvane {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

// Keeps the times that restarts and the length of a loss are measured from, and asks for a picture
// once connected. Only the guest schedules an ICE restart; the host just notes the loss.
Task<void> on_connection_state(SessionShared& shared, const std::string& state) {
    append_log_line("conexão: " + state);
    post_event(shared, SessionEvent::ConnectionText{
                           std::string(connection_text(shared.role, state, shared.remote_video_seen))});
    const Instant now = shared.now();
    if (state == "connected") {
        shared.ice_restart_at.reset();
        // Read before ever_connected is set, as afterwards a first connection and a reconnection
        // look the same.
        const bool first_connection = !shared.ever_connected;
        shared.ever_connected = true;
        shared.connection_lost_since.reset();
        if (shared.role == SessionRole::Guest) co_await request_keyframe(shared);
        // Until the first connection the stack holds back what the host sends, and delivers it now: a
        // keyframe sent just before answers this request. Whatever was sent while a connection was lost
        // is gone, so a reconnection always gets a new keyframe.
        else if (first_connection) shared.video_control->peer_keyframe_requested.store(true);
        else shared.video_control->keyframe_requested.store(true);
        co_return;
    }
    const bool lost = state == "disconnected" || state == "failed" || state == "closed";
    // Keeps the start of the loss: disconnected at 10 s followed by failed at 25 s still counts
    // from 10 s. A connection that was never up is not counted as lost.
    if (lost && shared.ever_connected && !shared.connection_lost_since) shared.connection_lost_since = now;
    if (state == "disconnected") {
        // A disconnected peer connection can recover by itself, so the restart waits; connected
        // cancels it, and failed brings it forward to now.
        if (shared.role == SessionRole::Guest) shared.ice_restart_at = now + ICE_RESTART_DELAY;
    } else if (state == "failed") {
        if (shared.role == SessionRole::Guest) shared.ice_restart_at = now;
        post_notice(shared, std::string(session_text::relay_retry), NoticeLevel::Error);
    }
}

// The host starts its input agent only now because the ControlState that reports the outcome
// travels over this very channel.
Task<void> on_channel_open(SessionShared& shared, const std::string& label) {
    if (label != CONTROL_CHANNEL_LABEL) co_return;
    if (shared.role == SessionRole::Host) {
        co_await enable_remote_control(shared);
        // With a single display there is nothing to switch to, so the guest is told nothing.
        if (shared.display_count >= 2) {
            ControlMessage info = ControlMessage::ScreenInfo{static_cast<std::uint32_t>(shared.display_index),
                                                             static_cast<std::uint32_t>(shared.display_count)};
            (void)co_await send_control_message(shared, std::move(info));
        }
    }
    post_session_status(shared);
}

// Turns control off on either side, as its messages can no longer pass. guest_auto_activate is
// left alone, so a reopened channel can activate the input again unless the user had toggled it by
// hand.
void on_channel_closed(SessionShared& shared, const std::string& label) {
    if (label != CONTROL_CHANNEL_LABEL) return;
    shared.guest_control_enabled = false;
    shared.guest_input_active = false;
    if (shared.host_control_on) {
        shared.host_control_on = false;
        shared.input_agent.reset();
    }
    post_session_status(shared);
}

// The guest's answer to the host's ControlState: input is possible only when control is both
// permitted and enabled.
Task<void> on_control_state(SessionShared& shared, const ControlMessage::ControlState& state) {
    shared.guest_control_enabled = state.permitted && state.enabled;
    if (shared.guest_control_enabled) {
        // Holds until the user toggles by hand. After that, input that the host switched off and
        // on again stays off until the user turns it on.
        if (shared.guest_auto_activate) shared.guest_input_active = true;
    } else {
        // Cleared ahead of the release, so forward_input adds nothing new to the held sets while
        // the up messages go out.
        shared.guest_input_active = false;
        co_await release_held_inputs(shared);
        // A host that merely switched control off, permitted but not enabled, causes no notice.
        if (!state.permitted) post_notice(shared, std::string(session_text::control_refused), NoticeLevel::Info);
    }
    post_session_status(shared);
}

// A finite coordinate may lie anywhere; outside float's range the narrowing would be undefined, and
// outside 0…1 it points beyond the display anyway.
float pointer_fraction(double coordinate) { return static_cast<float>(std::clamp(coordinate, 0.0, 1.0)); }

// Turns a wire event into the agent's command. The choice is made at compile time for each
// alternative.
InputCommand input_command(const WireInput& input) {
    return std::visit(
        [](const auto& i) -> InputCommand {
            using I = std::decay_t<decltype(i)>;
            if constexpr (std::is_same_v<I, WireInput::Pointer>) {
                // An x of 1.7 becomes 1.0 and a y of -0.2 becomes 0.0, the edges of the display.
                return InputCommand::Pointer{pointer_fraction(i.x), pointer_fraction(i.y)};
            } else if constexpr (std::is_same_v<I, WireInput::Button>) {
                return InputCommand::Button{static_cast<std::uint8_t>(i.button), i.down};
            } else if constexpr (std::is_same_v<I, WireInput::Wheel>) {
                return InputCommand::Wheel{i.delta_x, i.delta_y};
            } else {
                // Takes whatever is not named above, so a new kind of input needs its own branch.
                return InputCommand::Key{i.code, i.down};
            }
        },
        input.value);
}

// Host side of forward_input. The first event is logged before the control check, so the log shows
// that input arrives even while control is off.
void on_remote_input(SessionShared& shared, const WireInput& input) {
    if (!shared.first_input_logged) {
        shared.first_input_logged = true;
        append_log_line(std::string("entrada: primeira entrada remota recebida (controle=") +
                        flag(shared.host_control_on) + ", agente=" + flag(shared.input_agent.has_value()) + ")");
    }
    if (!shared.host_control_on || !shared.permissions.control) return;
    if (std::holds_alternative<WireInput::Key>(input.value) && !shared.first_key_logged) {
        shared.first_key_logged = true;
        append_log_line("entrada: teclado remoto recebido");
    }
    // try_send does not wait, and its result is ignored: an event the agent's queue cannot take is
    // dropped.
    if (shared.input_agent) (void)shared.input_agent->commands.try_send(input_command(input));
}

// The role decides what counts. ControlState and ScreenInfo matter to the guest; Input,
// VideoProfile, KeyframeRequest and NextScreen matter to the host; chat and clipboard matter to
// both. A message for the other role is ignored.
Task<void> on_control_message(SessionShared& shared, ControlMessage message) {
    using M = ControlMessage;
    const bool host = shared.role == SessionRole::Host;
    media::VideoControl& video = *shared.video_control;
    if (auto* state = std::get_if<M::ControlState>(&message.value)) {
        if (!host) co_await on_control_state(shared, *state);
    } else if (auto* input = std::get_if<M::Input>(&message.value)) {
        if (host) on_remote_input(shared, input->input);
    } else if (auto* offer = std::get_if<M::ClipboardOffer>(&message.value)) {
        // The permission is checked on receipt as well as in send_clipboard, because each side
        // goes by its own. The text is only offered to the interface here.
        if (shared.permissions.clipboard && !offer->text.empty())
            post_event(shared, SessionEvent::ClipboardOffered{std::move(offer->text)});
    } else if (auto* chat = std::get_if<M::Chat>(&message.value)) {
        post_event(shared, SessionEvent::ChatReceived{std::move(chat->text)});
    } else if (auto* profile = std::get_if<M::VideoProfile>(&message.value)) {
        if (host) {
            // Stored before the keyframe is requested, so whoever sees the request also finds the
            // new profile.
            video.remote_profile.store(static_cast<std::uint8_t>(profile->profile));
            video.keyframe_requested.store(true);
        }
    } else if (std::holds_alternative<M::KeyframeRequest>(message.value)) {
        // The same flag as on a first connection, which a keyframe sent just before may satisfy,
        // and not the one that always brings a new keyframe.
        if (host) video.peer_keyframe_requested.store(true);
    } else if (std::holds_alternative<M::NextScreen>(message.value)) {
        if (host) media::select_next_display(video, static_cast<std::uint32_t>(shared.display_count));
    } else if (auto* info = std::get_if<M::ScreenInfo>(&message.value)) {
        if (!host) post_event(shared, SessionEvent::ScreenInfo{info->index, info->count});
    }
}

// Text from any channel but the transfer channel is read as a control message. That is how pointer
// motion sent over the input channel reaches on_remote_input.
Task<void> on_channel_message(SessionShared& shared, const std::string& label, const std::string& text) {
    if (label == TRANSFER_CHANNEL_LABEL) {
        auto message = parse_transfer_message(text);
        if (!message) co_return;
        if (!validate_transfer_message(*message)) {
            // An invalid start is still answered with its id, so the sender learns that the file
            // is refused. Other invalid transfer messages are dropped.
            if (auto* start = std::get_if<TransferMessage::Start>(&message->value)) {
                TransferMessage reject = TransferMessage::Reject{start->id};
                (void)co_await send_transfer_message(shared.peer, std::move(reject));
            }
            co_return;
        }
        co_await handle_transfer_message(shared, std::move(*message));
        co_return;
    }
    auto message = parse_control_message(text);
    if (!message || !validate_control_message(*message)) co_return;
    co_await on_control_message(shared, std::move(*message));
}

// Queues each frame for the decoder and asks for a keyframe when one was damaged or did not get
// into the queue, since later frames build on earlier ones.
Task<void> on_video_frame(SessionShared& shared, RtcEvent::VideoFrame frame) {
    if (!shared.remote_video_seen) {
        shared.remote_video_seen = true;
        post_event(shared, SessionEvent::RemoteVideoStarted{});
        post_event(shared, SessionEvent::ConnectionText{std::string(session_text::remote_screen_connected)});
    }
    // A frame marked as lost is queued all the same; the mark only leads to the request below.
    const bool lost = frame.lost != 0;
    const bool queued =
        shared.decoder_queue && shared.decoder_queue.try_send(media::AccessUnit{std::move(frame.data)}) == SendStatus::Sent;
    if (!lost && queued) co_return;
    // Without a decoder nothing would use a keyframe; with one, requests are spaced so that a burst of
    // damaged frames does not turn the host's stream into keyframes only.
    if (!shared.decoder_queue || shared.decoder_queue.is_closed()) co_return;
    const Instant now = shared.now();
    // The first request has no earlier time and goes out at once. One held back is not remembered:
    // the next damaged frame after the spacing asks again.
    if (shared.last_frame_keyframe_request && now - *shared.last_frame_keyframe_request < FRAME_KEYFRAME_REQUEST_SPACING)
        co_return;
    shared.last_frame_keyframe_request = now;
    co_await request_keyframe(shared);
}

}  // namespace

// Sends each event to its handler and waits for it. The event is taken by value so that frames,
// messages and audio payloads can be moved out of it.
Task<void> handle_peer_event(SessionShared& shared, RtcEvent event) {
    if (auto* candidate = std::get_if<RtcEvent::LocalCandidate>(&event.value)) {
        Json payload = {{"candidate", std::move(candidate->candidate)}};
        co_await send_signal(shared, std::move(payload));
    } else if (auto* state = std::get_if<RtcEvent::ConnectionState>(&event.value)) {
        co_await on_connection_state(shared, state->state);
    } else if (auto* open = std::get_if<RtcEvent::ChannelOpen>(&event.value)) {
        co_await on_channel_open(shared, open->label);
    } else if (auto* closed = std::get_if<RtcEvent::ChannelClosed>(&event.value)) {
        on_channel_closed(shared, closed->label);
    } else if (auto* message = std::get_if<RtcEvent::ChannelMessage>(&event.value)) {
        co_await on_channel_message(shared, message->label, message->text);
    } else if (auto* codec = std::get_if<RtcEvent::RemoteVideoCodec>(&event.value)) {
        // Only warns the user; the frames are still handled as usual.
        if (!is_h264_mime(codec->mime)) post_notice(shared, fill(session_text::other_codec, codec->mime), NoticeLevel::Error);
    } else if (auto* frame = std::get_if<RtcEvent::VideoFrame>(&event.value)) {
        co_await on_video_frame(shared, std::move(*frame));
    } else if (auto* audio = std::get_if<RtcEvent::RemoteAudio>(&event.value)) {
        // Without running audio the packet is dropped.
        if (shared.audio) (void)shared.audio->packets().try_send(media::AudioPacket{std::move(audio->payload), audio->gap});
    } else if (auto* error = std::get_if<RtcEvent::Error>(&event.value)) {
        append_log_line("webrtc: " + error->text);
    }
}

}  // namespace corvane
