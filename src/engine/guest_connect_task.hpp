#pragma once
// The guest side: one connect attempt to another computer by its support ID, and the presence probe
// of one saved device.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "engine/engine_events.hpp"
#include "engine/engine_services.hpp"
#include "engine/session_busy_flag.hpp"

namespace corvane {

inline constexpr std::chrono::seconds PROBE_TIMEOUT{6};
inline constexpr std::size_t SUPPORT_ID_LENGTH = 9;

namespace guest_text {
inline constexpr std::string_view waiting = "Pedido enviado. Aguarde a autorização no outro computador.";
inline constexpr std::string_view waiting_manager = "Validando a senha do gestor no dispositivo remoto…";
inline constexpr std::string_view wrong_code =
    "Código de acesso incorreto. Confira o código exibido no outro computador (ele muda a cada sessão).";
inline constexpr std::string_view manager_refused = "O dispositivo recusou o acesso do gestor. Confira a senha.";
inline constexpr std::string_view user_refused = "A pessoa atendida recusou a solicitação.";
inline constexpr std::string_view cancelled = "Pedido de acesso cancelado.";
inline constexpr std::string_view session_open =
    "Já existe uma sessão aberta neste computador. Encerre-a antes de iniciar outra.";
}  // namespace guest_text

// The interface fires it, or drops its end, to cancel an attempt. Once the attempt's session has
// started the interface lets go of it (it drops its end): from then on only a fired cancel ends the
// attempt and its session.
struct CancelSignal {};

struct GuestConnectInputs {
    std::string code;
    std::optional<std::string> manager_password;
    std::optional<std::string> access_code;
    EngineEventSink sink;
    SessionBusyFlag busy;
    Receiver<CancelSignal> cancel;
    // The interface's number for this attempt, given back in its GuestFinished.
    std::uint64_t attempt = 0;
};

// Posts GuestStatus and SessionStarted as the attempt goes, and GuestFinished last. While its session
// runs the task serves the session's signalling.
Task<void> run_guest_connect_task(GuestConnectInputs inputs, EngineServices services);

struct DeviceStatusProbeInputs {
    std::string code;
    std::optional<Uuid> device_id;
    EngineEventSink sink;
};

// Asks the service whether the device is online; posts exactly one DeviceStatus within about 6 s.
Task<void> probe_device_status(DeviceStatusProbeInputs inputs, EngineServices services);

}  // namespace corvane
