#pragma once
// The guest's way from a support ID to a running connect attempt: the ID check that opens the
// access-code dialog, and the last checks before the attempt starts.

#include <optional>
#include <string>
#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

namespace connecting_text {
inline constexpr std::string_view connect = "Conectar";
inline constexpr std::string_view cancel = "Cancelar";
inline constexpr std::string_view enter_nine_digits = "Digite o ID de 9 números exibido no Corvane remoto.";
inline constexpr std::string_view own_device =
    "Não é possível acessar o próprio dispositivo. Use o ID de outro computador.";
inline constexpr std::string_view end_session_first = "Encerre a sessão atual antes de abrir outra.";
inline constexpr std::string_view bad_manager_password = "A senha do gestor é inválida.";
inline constexpr std::string_view connecting_as_manager = "Conectando como gestor…";
inline constexpr std::string_view request_sent =
    "Pedido enviado. A tela e o controle só começam após a autorização no outro computador.";
inline constexpr std::string_view access_code_explanation =
    "Digite o código de acesso exibido no Corvane do outro computador, abaixo do ID.";
inline constexpr std::string_view access_code_label = "Código de acesso";
inline constexpr std::string_view access_code_hint = "Ex.: ";
inline constexpr std::string_view access_code_sample = "K7P 4QX";
inline constexpr std::string_view manager_password_link = "Tenho a senha de gestor";
inline constexpr std::string_view manager_password_link_hint =
    "Acesso permanente configurado no computador remoto: dispensa o código e a aprovação";
inline constexpr std::string_view manager_connect_explanation =
    "Use o ID e a senha definidos no computador atendido. O acesso falha se o modo permanente não estiver "
    "habilitado naquele dispositivo.";
inline constexpr std::string_view device_id_label = "ID do dispositivo";
inline constexpr std::string_view device_id_hint = "9 números";
inline constexpr std::string_view manager_password_label = "Senha do gestor";
inline constexpr std::string_view manager_password_hint = "Senha definida no dispositivo";
inline constexpr std::string_view connect_as_manager = "Conectar como gestor";
}  // namespace connecting_text

// The first nine ASCII digits of `text` (fewer when it has fewer).
std::string first_nine_digits(std::string_view text);

// Nine digits: opens the AccessCode dialog for them (dropping any other dialog); otherwise the
// nine-digit message.
void open_access_code_dialog(ClientApp& app, std::string_view id_text);

// The checks in order (nine digits, not this computer, no open session, a manager password of 12 to
// 128 characters); then the previous attempt is cancelled and a new one starts through the engine.
void connect_to_device(ClientApp& app, std::string_view id_text, std::optional<std::string> manager_password,
                       std::optional<std::string> access_code);

// Fires the pending attempt's cancel signal, if one is held.
void cancel_pending_connect(ClientApp& app);

}  // namespace corvane::app
