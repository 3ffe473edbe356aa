#pragma once
// The state of one running session and the routines of its task. Only the session task touches it,
// one routine at a time, so nothing here has a lock of its own. Private to src/engine (and its tests).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "engine/engine_events.hpp"
#include "engine/session_rules.hpp"
#include "engine/session_task.hpp"
#include "engine/session_transfers.hpp"
#include "media/access_unit.hpp"
#include "media/session_audio.hpp"
#include "media/video_control.hpp"
#include "media/video_decoder.hpp"
#include "platform/input_agent.hpp"
#include "transport/peer_messages.hpp"
#include "transport/signal_messages.hpp"
#include "webrtc/rtc_peer.hpp"

namespace corvane {

// The texts the audio threads send when a device fails; the tick drains it under the lock.
struct AudioStatusTexts {
    std::mutex mutex;
    Receiver<std::string> texts;
};

struct SessionShared {
    SessionShared(SessionServices services, Uuid session_id, SessionRole role, Permissions permissions,
                  EngineEventSink sink, Sender<std::optional<ClientMessage>> signal, RtcPeer peer);
    // The end joins the video thread; a session whose task is destroyed unfinished only stops it.
    ~SessionShared();
    SessionShared(const SessionShared&) = delete;
    SessionShared& operator=(const SessionShared&) = delete;

    SessionServices services;
    Clock& clock;
    Clock& media_clock;

    Uuid session_id;
    SessionRole role;
    Permissions permissions;
    EngineEventSink sink;
    Sender<std::optional<ClientMessage>> signal;
    RtcPeer peer;  // its event receiver is the main loop's

    std::shared_ptr<media::VideoControl> video_control = std::make_shared<media::VideoControl>();
    Sender<media::VideoStatus> video_status_tx;
    Sender<media::KeyframeRequest> keyframe_tx;
    Sender<media::AccessUnit> decoder_queue;  // guest, once the decoder thread runs
    std::optional<std::thread> video_thread;   // host, once the screen track exists

    std::optional<media::SessionAudio> audio;
    std::shared_ptr<AudioStatusTexts> audio_status;
    bool audio_started = false;
    bool microphone_on = false;
    bool speaker_on = true;

    bool screen_started = false;
    std::optional<InputAgent> input_agent;
    std::optional<DisplayRect> display_rect;
    std::int32_t display_index = 0;
    std::int32_t display_count = 1;

    bool host_control_on = false;
    bool guest_control_enabled = false;
    bool guest_input_active = false;
    bool guest_auto_activate = true;
    std::set<std::string> held_keys;
    std::set<MouseButton> held_buttons;
    std::optional<std::string> pending_pointer;
    std::optional<Instant> pointer_deadline;

    std::vector<Json> pending_candidates;
    std::optional<Instant> ice_restart_at;
    std::optional<Instant> last_ice_restart;
    bool remote_video_seen = false;
    bool first_input_logged = false;
    bool first_key_logged = false;
    QualityGrade quality;

    // Since when the connection, once up, has been lost; cleared when it is back.
    bool ever_connected = false;
    std::optional<Instant> connection_lost_since;
    std::optional<Instant> last_frame_keyframe_request;

    SessionTransfers transfers;

    Instant now() const { return clock.now(); }
};

// --- posting and signalling (session_task.cpp) ------------------------------------------------------

void post_event(const SessionShared& shared, SessionEvent event);
void post_notice(const SessionShared& shared, std::string text, NoticeLevel level);
// Sends one "signal" with this payload through the parent's connection, waiting for room.
Task<void> send_signal(SessionShared& shared, Json payload);
// Tells the service that this side ends the session.
Task<void> send_session_end(const Sender<std::optional<ClientMessage>>& signal);
// A "signal" payload of the other side: a description or a candidate.
Task<void> route_signal(SessionShared& shared, Json payload);

// --- peer events (session_peer_events.cpp) ------------------------------------------------------------

Task<void> handle_peer_event(SessionShared& shared, RtcEvent event);

// --- commands (session_commands.cpp) --------------------------------------------------------------------

enum class ControlSend { Sent, NotOpen, TooLarge };

// Writes and sends one control message on the control channel. A message whose encoded form the other
// side would not receive whole is not sent.
Task<ControlSend> send_control_message(SessionShared& shared, ControlMessage message);
Task<bool> send_transfer_message(const RtcPeer& peer, TransferMessage message);
Task<void> request_keyframe(SessionShared& shared);
Task<void> release_held_inputs(SessionShared& shared);
Task<void> enable_remote_control(SessionShared& shared);
void post_session_status(const SessionShared& shared);
void post_audio_state(const SessionShared& shared);
// Variants ToggleControl to SetSpeaker.
Task<void> handle_session_command(SessionShared& shared, SessionCommand command);

// --- supervision (session_supervision.cpp) ----------------------------------------------------------

struct SupervisionState {
    Instant loop_start;
    Instant last_quality_check;
    bool watchdog_posted = false;
};

Task<void> handle_capture_status(SessionShared& shared, media::VideoStatus status);
// The pointer timer: the last pointer position again, on the reliable control channel.
Task<void> resend_pointer(SessionShared& shared);
// One supervision tick; the reason to end the session when the other computer is gone for good.
Task<std::optional<std::string>> supervision_tick(SessionShared& shared, SupervisionState& state);
// Switches the microphone off after an audio device failed.
void switch_microphone_off(SessionShared& shared);

// --- audio (session_audio.cpp) ----------------------------------------------------------------------------

// Starts the session's audio once; `system_sound` on the host.
Task<void> start_session_audio(SessionShared& shared, bool system_sound);

}  // namespace corvane
