#pragma once
// The Preferences dialog: starting at login and the close password.

#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

namespace preferences_text {
inline constexpr std::string_view start_on_login = "Iniciar com o {}";
inline constexpr std::string_view start_on_login_hint = "Abre o Corvane minimizado quando esta conta entrar no computador.";
inline constexpr std::string_view close_heading = "SENHA PARA FECHAR";
inline constexpr std::string_view close_explanation_set =
    "Fechar o aplicativo (pela bandeja ou pelo X) pede esta senha. Útil em máquinas atendidas, para o usuário não "
    "desligar o suporte sem querer.";
inline constexpr std::string_view close_explanation_unset =
    "Defina uma senha para que fechar o aplicativo exija confirmação. O gestor da máquina sempre pode encerrar pelo "
    "sistema.";
inline constexpr std::string_view remove_password = "Remover a senha de fechamento";
inline constexpr std::string_view remove_password_hint = "O aplicativo volta a fechar sem pedir senha.";
inline constexpr std::string_view change_password = "Trocar senha (deixe em branco para manter)";
inline constexpr std::string_view new_password = "Nova senha";
inline constexpr std::string_view new_password_hint = "Mínimo de 4 caracteres";
inline constexpr std::string_view confirm_password = "Confirmar senha";
inline constexpr std::string_view confirm_password_hint = "Repita a senha";
inline constexpr std::string_view close = "Fechar";
inline constexpr std::string_view save = "Salvar configurações";
inline constexpr std::string_view mismatch = "As senhas de fechamento não são iguais.";
inline constexpr std::string_view too_short = "A senha de fechamento precisa de ao menos 4 caracteres.";
inline constexpr std::string_view no_executable = "Não foi possível localizar o executável do Corvane.";
inline constexpr std::string_view start_on_login_failed = "Não foi possível alterar a inicialização: {}";
inline constexpr std::string_view saved = "Configurações do aplicativo salvas.";
}  // namespace preferences_text

// The dialog as the menu opens it: empty fields, the start-at-login box as the settings copy holds it.
dialog::Preferences preferences_dialog(const ClientApp& app);

// "Salvar configurações": the close password, then starting at login (written or removed on every
// save), then the settings. The first failure goes to `d.error` and nothing more is done; on success
// the app's settings copy is the saved one and the status line says so. True when saved.
bool save_app_preferences(ClientApp& app, dialog::Preferences& d);

}  // namespace corvane::app
