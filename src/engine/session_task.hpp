#pragma once
// One remote-support session, started by the host task or a guest connect task on "request:accepted".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "engine/engine_events.hpp"
#include "engine/engine_services.hpp"
#include "engine/latest_frame_slot.hpp"
#include "engine/session_busy_flag.hpp"
#include "engine/session_command.hpp"
#include "engine/session_rules.hpp"
#include "media/audio/audio_start.hpp"
#include "media/screen_capture.hpp"
#include "platform/input_agent.hpp"
#include "transport/signal_messages.hpp"
#include "webrtc/rtc_peer.hpp"

namespace corvane {

inline constexpr std::string_view SESSION_ENDED_TEXT = session_text::ended;
inline constexpr std::string_view SESSION_ENDED_BY_YOU_TEXT = session_text::ended_by_you;
inline constexpr std::string_view SIGNAL_CONNECTION_ENDED_TEXT = "A conexão com o serviço Corvane foi encerrada.";
// The reason shown when a session task ends without giving one (an internal fault).
inline constexpr std::string_view SESSION_FAILED_TEXT = "A sessão foi encerrada por uma falha interna.";

struct SessionTaskInputs {
    std::vector<IceServer> ice_servers;
    // The parent's connection: the session's "signal" and "session:end" go out through it.
    Sender<std::optional<ClientMessage>> signal;
    Receiver<SessionCommand> inbox;
    EngineEventSink sink;
    LatestFrameSlot frame;
    Uuid session_id;
    Permissions permissions;
    SessionRole role = SessionRole::Host;
};

// The session a parent task started and the service has not ended yet.
struct ChildSession {
    Uuid id;
    Sender<SessionCommand> inbox;
};

// Tells the parent's running session (if any) that it has ended, with the reason, and forgets it.
void end_child_session(std::optional<ChildSession>& session, std::string_view reason);

// An independent copy of the ICE servers for one session.
std::vector<IceServer> clone_ice_servers(const std::vector<IceServer>& servers);

// What a session takes from the rest of the program besides its inputs; tests replace any part.
struct SessionServices {
    // All three must outlive the session and the video threads it starts.
    Clock* clock = nullptr;
    boost::asio::thread_pool* blocking_pool = nullptr;
    // The pacing of the video threads; the session's clock when none is given.
    Clock* media_clock = nullptr;
    // Where ICE gathers (tests keep it on loopback addresses) and the liveness watch.
    RtcPeerOptions peer_options;
    // Host: the screen that "corvane-video" captures.
    std::function<std::shared_ptr<media::ScreenCapture>()> screen_capture;
    // Host, blocking (run on the pool): starts the input agent for the captured display.
    std::function<Result<InputAgent, std::string>(std::optional<DisplayRect>)> start_input_agent;
    // With the audio permission: the sound devices (the system's when none are given), the codecs and
    // the thread start; the audio threads pace on the environment's clock (shared with them, as they
    // may outlive the session), a steady clock of their own when none is given.
    media::AudioStartServices audio;
};

// The system's screen and input agent, the runtime's clock and pool.
SessionServices default_session_services(Runtime& runtime, RtcPeerOptions peer_options = {});

// The body of one session over one peer connection, from its set-up to its end: negotiation, screen
// video (host) or decoding (guest), remote control, chat, clipboard, video profile and screens,
// supervision and recovery. Gives the reason its end shows once every thread it started is gone;
// clearing the busy flag and posting SessionEnded are left to spawn_session_task.
Task<std::string> run_session_task(SessionTaskInputs inputs, SessionServices services);

// Starts `body` as a task of its own on `executor`. However it ends (its reason, an exception, which
// is logged, or the task being destroyed unfinished), `busy` is cleared, exactly one SessionEnded is
// posted and the session's id goes to `ended`, so that the parent forgets it.
void spawn_session_task(const boost::asio::any_io_executor& executor, const SessionBody& body,
                        SessionTaskInputs inputs, SessionBusyFlag busy, Sender<Uuid> ended);

}  // namespace corvane
