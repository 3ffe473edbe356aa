#pragma once
// One remote-support session, started by the host task or a guest connect task on "request:accepted".

#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "engine/engine_events.hpp"
#include "engine/engine_services.hpp"
#include "engine/latest_frame_slot.hpp"
#include "engine/session_busy_flag.hpp"
#include "engine/session_command.hpp"
#include "transport/signal_messages.hpp"

namespace corvane {

inline constexpr std::string_view SESSION_ENDED_TEXT = "Sessão encerrada.";
inline constexpr std::string_view SESSION_ENDED_BY_YOU_TEXT = "Sessão encerrada por você.";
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

// The body of one session: runs it to its end and gives the reason to show; clearing the busy flag and
// posting SessionEnded are left to spawn_session_task. Until the peer connection lands, a session only
// waits for its end: the parent's Ended, the user's EndByUser (which tells the service) or the closing
// of its inbox.
Task<std::string> run_session_task(SessionTaskInputs inputs);

// Starts `body` as a task of its own on `executor`. However it ends (its reason, an exception, which
// is logged, or the task being destroyed unfinished), `busy` is cleared, exactly one SessionEnded is
// posted and the session's id goes to `ended`, so that the parent forgets it.
void spawn_session_task(const boost::asio::any_io_executor& executor, const SessionBody& body,
                        SessionTaskInputs inputs, SessionBusyFlag busy, Sender<Uuid> ended);

}  // namespace corvane
