#pragma once
// The host task: keeps this computer reachable for remote support for the whole life of the process.

#include <chrono>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "engine/agent_token_slot.hpp"
#include "engine/engine_events.hpp"
#include "engine/engine_services.hpp"
#include "engine/host_command.hpp"
#include "engine/session_busy_flag.hpp"

namespace corvane {

inline constexpr std::chrono::seconds RECONNECT_DELAY_INITIAL{1};
inline constexpr std::chrono::seconds RECONNECT_DELAY_MAX{30};
inline constexpr std::chrono::seconds INVENTORY_INTERVAL{1800};
inline constexpr unsigned WRONG_CODE_LIMIT = 5;
// After this many wrong manager passwords in a row, unattended attempts are refused unchecked for a while.
inline constexpr unsigned WRONG_PASSWORD_LIMIT = 5;
inline constexpr std::chrono::seconds WRONG_PASSWORD_LOCKOUT{60};

namespace host_text {
inline constexpr std::string_view session_open = "Um pedido de acesso foi recusado porque já existe uma sessão aberta.";
inline constexpr std::string_view wrong_password = "Uma tentativa de acesso permanente foi recusada por senha inválida.";
inline constexpr std::string_view wrong_code = "Uma tentativa de acesso com código incorreto foi recusada.";
inline constexpr std::string_view code_rotated =
    "Várias tentativas com código de acesso errado: o código foi trocado por segurança.";
inline constexpr std::string_view request_refused = "Pedido de acesso recusado.";
inline constexpr std::string_view connection_lost = "Sem conexão com o serviço Corvane. Tentando novamente…";
inline constexpr std::string_view enrolled = "Dispositivo registrado no portal do gestor.";
inline constexpr std::string_view enrol_failed = "Não foi possível registrar o dispositivo.";
inline constexpr std::string_view portal_sender = "Gestor";
inline constexpr std::string_view wrong_code_reason = "code";
// Refusal reason for a request whose consent prompt a newer request took over.
inline constexpr std::string_view replaced_reason = "replaced";
}  // namespace host_text

struct HostTaskInputs {
    Uuid device_id;
    std::string device_name;
    EngineEventSink sink;
    Receiver<HostCommand> commands;
    SharedAgentTokenSlot agent_token;
    SessionBusyFlag busy;
};

// Runs until every HostCommand sender is gone.
Task<void> run_host_task(HostTaskInputs inputs, EngineServices services);

}  // namespace corvane
