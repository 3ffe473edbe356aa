#pragma once
// Everything the interface starts in the engine, behind one interface: the real engine in the
// program, a recording fake in unit tests, a scripted one (events read from a pipe) in window tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "engine/agent_token_slot.hpp"
#include "engine/engine_events.hpp"
#include "engine/guest_connect_task.hpp"
#include "engine/host_command.hpp"
#include "engine/session_busy_flag.hpp"

namespace corvane::app {

// The host task's inputs, in the order the interface hands them over.
struct HostTaskStart {
    std::string computer_name;
    EngineEventSink sink;
    Receiver<HostCommand> commands;
    SharedAgentTokenSlot agent_token;
    SessionBusyFlag session_active;
    Uuid device_id;
};

struct ConnectAttempt {
    std::string code;
    std::optional<std::string> manager_password;
    std::optional<std::string> access_code;  // already normalised
    std::uint64_t attempt = 0;               // the interface's number for it, back in its GuestFinished
};

class EngineFacade {
public:
    virtual ~EngineFacade() = default;

    // Starts the host task for the life of the process.
    virtual void start_host_task(HostTaskStart start) = 0;
    // Starts one connect attempt; firing (or dropping) the returned sender cancels it.
    virtual OneshotSender<CancelSignal> connect(ConnectAttempt attempt, EngineEventSink sink,
                                                SessionBusyFlag session_active) = 0;
    // Starts one presence probe; it posts exactly one DeviceStatus.
    virtual void probe(std::string code, std::optional<Uuid> device_id, EngineEventSink sink) = 0;
    // The native open dialog "Escolher arquivo para enviar" for `session`: posts FileToSendChosen, or
    // nothing when cancelled. False when this system has no file dialog to show.
    virtual bool choose_file_to_send(Uuid session, EngineEventSink sink) = 0;
    // The native save dialog "Salvar arquivo recebido" for `session`: posts SaveTargetChosen with the
    // path or none.
    virtual void choose_save_path(Uuid session, std::string transfer_id, std::string suggested_name,
                                  EngineEventSink sink) = 0;
};

// The native file dialogs, shown off the UI thread; their results come back as engine events that
// name the session they were opened for.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual void choose_file_to_send(Uuid session, EngineEventSink sink) = 0;
    virtual void choose_save_path(Uuid session, std::string transfer_id, std::string suggested_name,
                                  EngineEventSink sink) = 0;
};

// The program's file dialogs, for the real engine; only the first one published stays. Without
// them the open dialog behaves as cancelled and the save dialog refuses the file at once, so that
// the peer is not left waiting.
void publish_file_dialogs(std::shared_ptr<FileDialogs> dialogs);
// The dialogs published, none before.
std::shared_ptr<FileDialogs> published_file_dialogs();

// Builds the facade once the application's runtime exists.
using EngineFacadeFactory = std::function<std::unique_ptr<EngineFacade>(Runtime&)>;

// The real engine on `runtime`.
std::unique_ptr<EngineFacade> make_engine_facade(Runtime& runtime);

}  // namespace corvane::app
