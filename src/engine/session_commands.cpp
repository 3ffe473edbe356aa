// The user's commands inside a running session, and the small routines the session's handlers share.

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "engine/session_shared.hpp"
#include "transport/peer_checks.hpp"

namespace corvane {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

// The result is dropped: an input event that cannot go out is lost without a notice.
Task<void> send_text(SessionShared& shared, std::string_view label, std::string text) {
    (void)co_await send_channel_text(shared.peer, std::string(label), std::move(text));
}

// Tells the guest whether control is permitted and whether it is on now; on_control_state there
// enables input only when both are true.
Task<void> send_control_state(SessionShared& shared, bool permitted, bool enabled) {
    ControlMessage state = ControlMessage::ControlState{permitted, enabled};
    (void)co_await send_control_message(shared, std::move(state));
}

// On the guest this only flips whether local input is forwarded. On the host it switches remote
// control itself on or off and tells the guest.
Task<void> toggle_control(SessionShared& shared) {
    if (shared.role == SessionRole::Guest) {
        if (!shared.guest_control_enabled) {
            post_notice(shared, std::string(session_text::control_not_enabled), NoticeLevel::Error);
            co_return;
        }
        shared.guest_input_active = !shared.guest_input_active;
        // A choice made by hand ends automatic activation: a later ControlState from the host no
        // longer turns the input on by itself.
        shared.guest_auto_activate = false;
        if (shared.guest_input_active) {
            post_notice(shared, std::string(session_text::input_directed), NoticeLevel::Info);
        } else {
            // forward_input stops sending once the input is paused, key-up events included, so
            // anything still held has to be let go here or it would stay pressed on the host.
            co_await release_held_inputs(shared);
            post_notice(shared, std::string(session_text::input_paused), NoticeLevel::Info);
        }
        post_session_status(shared);
        co_return;
    }
    if (!shared.permissions.control) {
        post_notice(shared, std::string(session_text::control_refused), NoticeLevel::Error);
        co_return;
    }
    if (!shared.host_control_on) {
        co_await enable_remote_control(shared);
        co_return;
    }
    // The exchange takes the agent out of the shared state, so input that arrives later finds
    // none. ReleaseAll is the last command sent to it here, and the local handle goes away at the
    // end of this block.
    if (auto agent = std::exchange(shared.input_agent, std::nullopt)) {
        (void)agent->commands.try_send(InputCommand::ReleaseAll{});
    }
    // Cleared before the guest is told, so on_remote_input already ignores events that were still
    // on their way.
    shared.host_control_on = false;
    co_await send_control_state(shared, true, false);
    post_notice(shared, std::string(session_text::control_off), NoticeLevel::Info);
    post_session_status(shared);
}

// Sends one local event from guest to host. It first records what is held, so that
// release_held_inputs can undo it, then picks the channel: motion and wheel may use the input
// channel, while buttons and keys use the control channel.
Task<void> forward_input(SessionShared& shared, WireInput input) {
    const bool key = std::holds_alternative<WireInput::Key>(input.value);
    // Logged ahead of the checks below, so the log shows the first key even when it is not
    // forwarded, together with the two flags that decide that.
    if (key && !shared.first_key_logged) {
        shared.first_key_logged = true;
        append_log_line(std::string("entrada: primeira tecla para o remoto (controle local=") +
                        flag(shared.guest_input_active) + ", remoto=" + flag(shared.guest_control_enabled) + ")");
    }
    // Validation comes before the bookkeeping, so a refused event never enters the held sets.
    if (shared.role != SessionRole::Guest || !shared.guest_input_active || !shared.guest_control_enabled ||
        !validate_wire_input(input))
        co_return;
    if (auto* button = std::get_if<WireInput::Button>(&input.value)) {
        // Recorded before the send and whatever its outcome. An up message may thus go out for a
        // button whose down never left, but one that did go down is not forgotten.
        if (button->down) shared.held_buttons.insert(button->button);
        else shared.held_buttons.erase(button->button);
    } else if (auto* k = std::get_if<WireInput::Key>(&input.value)) {
        if (k->down) shared.held_keys.insert(k->code);
        else shared.held_keys.erase(k->code);
    }
    // Both kinds are worked out here because the next step moves the input into the message.
    const bool pointer = std::holds_alternative<WireInput::Pointer>(input.value);
    const bool wheel = std::holds_alternative<WireInput::Wheel>(input.value);
    ControlMessage message = ControlMessage::Input{std::move(input)};
    auto text = serialize_control_message(message);
    if (!text) co_return;
    if (pointer) {
        // This is a copy, as the text itself is moved into the send below. Each motion replaces
        // the position and pushes the deadline back, so the deadline passes only after the pointer
        // has rested for POINTER_SETTLE_DELAY.
        shared.pending_pointer = *text;
        shared.pointer_deadline = shared.now() + POINTER_SETTLE_DELAY;
    }
    if (pointer || wheel) {
        // Fast and unreliable while the input channel is open; the control channel otherwise.
        const bool input_open = shared.peer.open_channels->find(std::string(INPUT_CHANNEL_LABEL)) != nullptr;
        co_await send_text(shared, input_open ? INPUT_CHANNEL_LABEL : CONTROL_CHANNEL_LABEL, std::move(*text));
        co_return;
    }
    // A click or key lands where the pointer was last seen: its last position goes first.
    if (auto last = std::exchange(shared.pending_pointer, std::nullopt))
        co_await send_text(shared, CONTROL_CHANNEL_LABEL, std::move(*last));
    // The exchange above emptied the pending position, so a second click without motion in between
    // sends only itself.
    co_await send_text(shared, CONTROL_CHANNEL_LABEL, std::move(*text));
}

Task<void> send_chat(SessionShared& shared, const std::string& text) {
    std::string trimmed = trim_chat_text(text);
    // Text that trims to nothing is dropped without a notice.
    if (trimmed.empty()) co_return;
    ControlMessage chat = ControlMessage::Chat{std::move(trimmed)};
    const ControlSend sent = co_await send_control_message(shared, std::move(chat));
    if (sent != ControlSend::Sent) post_notice(shared, std::string(session_text::channel_connecting), NoticeLevel::Error);
}

// Permission and length are checked before anything is sent; after that the outcome of the send
// picks the notice, so the user gets an answer in each case.
Task<void> send_clipboard(SessionShared& shared, std::string text) {
    if (!shared.permissions.clipboard) {
        post_notice(shared, std::string(session_text::clipboard_refused), NoticeLevel::Error);
        co_return;
    }
    // The other side drops a longer text without a word; say so here instead.
    if (utf8_length(text) > CLIPBOARD_TEXT_MAX_CHARS) {
        post_notice(shared, std::string(session_text::clipboard_too_long), NoticeLevel::Error);
        co_return;
    }
    ControlMessage offer = ControlMessage::ClipboardOffer{std::move(text)};
    switch (co_await send_control_message(shared, std::move(offer))) {
        case ControlSend::Sent:
            post_notice(shared, std::string(session_text::clipboard_forwarded), NoticeLevel::Info);
            break;
        // The earlier limit counts characters, this one the bytes of the serialized message, so a
        // text that passed the first can still fail here.
        case ControlSend::TooLarge:
            post_notice(shared, std::string(session_text::message_too_large), NoticeLevel::Error);
            break;
        case ControlSend::NotOpen:
            post_notice(shared, std::string(session_text::channel_connecting), NoticeLevel::Error);
            break;
    }
}

// Without running audio the microphone stays off even when asked on, and the event posted at the
// end tells the interface so.
void set_microphone(SessionShared& shared, bool on) {
    shared.microphone_on = on && shared.audio.has_value();
    if (shared.audio) shared.audio->control().microphone.store(shared.microphone_on);
    post_audio_state(shared);
}

// The choice is kept even without running audio, unlike the microphone's. The audio control holds
// the opposite sense: on = true stores muted = false.
void set_speaker(SessionShared& shared, bool on) {
    shared.speaker_on = on;
    if (shared.audio) shared.audio->control().muted.store(!on);
    post_audio_state(shared);
}

}  // namespace

// The size is checked on the serialized text, since that is what travels. NotOpen also stands for
// a message that could not be serialized and for any failed send, so callers cannot tell these
// apart.
Task<ControlSend> send_control_message(SessionShared& shared, ControlMessage message) {
    auto text = serialize_control_message(message);
    if (!text) co_return ControlSend::NotOpen;
    if (text->size() > CONTROL_MESSAGE_MAX_BYTES) co_return ControlSend::TooLarge;
    auto sent = co_await send_channel_text(shared.peer, std::string(CONTROL_CHANNEL_LABEL), std::move(*text));
    co_return sent ? ControlSend::Sent : ControlSend::NotOpen;
}

// The peer is held by reference across the await, so it must outlive the task. False covers both a
// failed serialization and a failed send.
Task<bool> send_transfer_message(const RtcPeer& peer, TransferMessage message) {
    auto text = serialize_transfer_message(message);
    if (!text) co_return false;
    auto sent = co_await send_channel_text(peer, std::string(TRANSFER_CHANNEL_LABEL), std::move(*text));
    co_return sent.ok();
}

// The guest asks in two ways, through the peer connection and with a control message. Both results
// are ignored, so one request getting through is enough.
Task<void> request_keyframe(SessionShared& shared) {
    if (shared.role == SessionRole::Host) co_return;
    (void)co_await request_remote_keyframe(shared.peer);
    ControlMessage request = ControlMessage::KeyframeRequest{};
    (void)co_await send_control_message(shared, std::move(request));
}

// Sends the up messages straight to the control channel instead of through forward_input, whose
// checks would refuse them: callers such as toggle_control have already cleared
// guest_input_active. Two held keys and one held button give three messages, keys first.
Task<void> release_held_inputs(SessionShared& shared) {
    // A position still waiting is dropped, so it cannot go out ahead of a later click.
    shared.pending_pointer.reset();
    // Both sets are emptied before the first await, so a second call finds nothing to release
    // twice.
    auto keys = std::exchange(shared.held_keys, {});
    auto buttons = std::exchange(shared.held_buttons, {});
    for (auto& code : keys) {
        ControlMessage up = ControlMessage::Input{WireInput::Key{code, false}};
        (void)co_await send_control_message(shared, std::move(up));
    }
    for (MouseButton button : buttons) {
        ControlMessage up = ControlMessage::Input{WireInput::Button{button, false}};
        (void)co_await send_control_message(shared, std::move(up));
    }
}

// Runs when the control channel opens and when the host's user turns control on. The agent is
// started on the blocking pool, and the guest is told the outcome in every case.
Task<void> enable_remote_control(SessionShared& shared) {
    if (!shared.permissions.control) {
        co_await send_control_state(shared, false, false);
        co_return;
    }
    // Empty means that the job itself threw; a starter that ran and failed leaves an error text
    // instead. The reason shown below depends on this difference.
    std::optional<Result<InputAgent, std::string>> started;
    try {
        // Starter and display rectangle are captured by copy, so the job does not reach into the
        // shared state from a pool thread.
        auto start = [starter = shared.services.start_input_agent, display = shared.display_rect] {
            return std::optional<Result<InputAgent, std::string>>(starter(display));
        };
        started = co_await run_blocking(*shared.services.blocking_pool, std::move(start));
    } catch (...) {
        // The handler only records the failure, because co_await is not allowed inside a catch
        // block; the guest is told further down.
        started.reset();
    }
    if (started && started->ok()) {
        // Assigning over an older agent shuts that one down.
        shared.input_agent = std::move(started->value());
        // Set before the guest is told, so the first input it sends in answer is not turned away.
        shared.host_control_on = true;
        co_await send_control_state(shared, true, true);
        post_notice(shared, std::string(session_text::control_active), NoticeLevel::Info);
    } else {
        const std::string reason = started ? started->error() : std::string(session_text::agent_job_failed);
        shared.host_control_on = false;
        // Still permitted, only not enabled: the guest therefore shows no refusal notice.
        co_await send_control_state(shared, true, false);
        post_notice(shared, fill(session_text::control_failed, reason), NoticeLevel::Error);
    }
    post_session_status(shared);
}

// Works the status out from the current flags, so it has to be called after they change, not
// before.
void post_session_status(const SessionShared& shared) {
    const ControlStatusText status = shared.role == SessionRole::Guest
                                         ? guest_control_status(shared.guest_control_enabled, shared.guest_input_active)
                                         : host_control_status(shared.host_control_on, shared.permissions.control);
    post_event(shared, SessionEvent::ControlStatus{std::string(status.label), status.active, status.available});
}

void post_audio_state(const SessionShared& shared) {
    post_event(shared, SessionEvent::AudioState{shared.audio.has_value(), shared.microphone_on, shared.speaker_on});
}

// Runs one command to its end before returning. EndByUser, Signal and Ended match no branch and
// have no effect here.
Task<void> handle_session_command(SessionShared& shared, SessionCommand command) {
    using C = SessionCommand;
    if (std::holds_alternative<C::ToggleControl>(command.value)) {
        co_await toggle_control(shared);
    } else if (auto* input = std::get_if<C::Input>(&command.value)) {
        co_await forward_input(shared, std::move(input->input));
    } else if (std::holds_alternative<C::ReleaseInputs>(command.value)) {
        co_await release_held_inputs(shared);
    } else if (auto* chat = std::get_if<C::SendChat>(&command.value)) {
        co_await send_chat(shared, chat->text);
    } else if (auto* clipboard = std::get_if<C::SendClipboard>(&command.value)) {
        co_await send_clipboard(shared, std::move(clipboard->text));
    } else if (auto* file = std::get_if<C::SendFile>(&command.value)) {
        co_await start_file_send(shared, std::move(file->path));
    } else if (auto* decision = std::get_if<C::DecideFile>(&command.value)) {
        co_await decide_file(shared, std::move(decision->id), std::move(decision->path));
    } else if (auto* profile = std::get_if<C::SetVideoProfile>(&command.value)) {
        // Sent whatever the role; on_control_message applies it only when the receiver is the
        // host.
        ControlMessage message = ControlMessage::VideoProfile{profile->profile};
        (void)co_await send_control_message(shared, std::move(message));
    } else if (std::holds_alternative<C::NextScreen>(command.value)) {
        ControlMessage message = ControlMessage::NextScreen{};
        (void)co_await send_control_message(shared, std::move(message));
    } else if (std::holds_alternative<C::Reselect>(command.value)) {
        if (shared.role == SessionRole::Host) shared.video_control->reselect.store(true);
    } else if (auto* microphone = std::get_if<C::SetMicrophone>(&command.value)) {
        set_microphone(shared, microphone->on);
    } else if (auto* speaker = std::get_if<C::SetSpeaker>(&command.value)) {
        set_speaker(shared, speaker->on);
    }
}

}  // namespace corvane
