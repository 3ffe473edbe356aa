#pragma once
// The permanent-access dialog: the manager password that opens a session without the consent prompt.

#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

namespace unattended_text {
inline constexpr std::string_view explanation =
    "Autoriza um gestor que conhece a senha a iniciar uma sessão com teclado e mouse. O dispositivo avisa sempre "
    "que esse acesso é liberado.";
inline constexpr std::string_view new_password = "Nova senha do gestor";
inline constexpr std::string_view new_password_hint = "Mínimo de 12 caracteres";
inline constexpr std::string_view confirm_password = "Confirmar senha";
inline constexpr std::string_view confirm_password_hint = "Repita a senha";
inline constexpr std::string_view disable = "Desativar acesso";
inline constexpr std::string_view cancel = "Cancelar";
inline constexpr std::string_view save = "Salvar senha";
inline constexpr std::string_view mismatch = "As senhas não são iguais.";
inline constexpr std::string_view length = "Use uma senha de gestor entre {} e {} caracteres.";
inline constexpr std::string_view enabled = "Acesso permanente do gestor habilitado neste dispositivo.";
inline constexpr std::string_view disabled = "Acesso permanente do gestor desativado.";
inline constexpr std::string_view state_enabled = "Acesso permanente está habilitado neste dispositivo.";
inline constexpr std::string_view state_disabled = "Acesso permanente está desativado.";
}  // namespace unattended_text

// The dialog as the menu opens it: its message says whether the settings file holds a usable record.
dialog::UnattendedAccess unattended_access_dialog();

// "Salvar senha": the passwords compared, then their length, then a new record (changed at the
// current time) replaces any stored one. A failure goes to `d.message`. True when saved.
bool save_unattended_access(ClientApp& app, dialog::UnattendedAccess& d);
// "Desativar acesso": the record removed. A failure goes to `d.message`. True when saved.
bool disable_unattended_access(ClientApp& app, dialog::UnattendedAccess& d);

}  // namespace corvane::app
