/*
 * Holds the fixed Portuguese wording that the portal dialogs draw and declares the rules that open
 * their confirming buttons. The drawing code takes labels, hints and explanations from the text
 * namespace and passes the result of confirm_enabled() to the button row, where it governs both
 * the click and the Enter key. Texts with "{}" are patterns and have to be filled before they are
 * shown.
 */
#pragma once
// The manager portal's four dialogs: their texts and when their confirming button is enabled.

#include <string_view>

#include "app/modal_dialog.hpp"

namespace corvane::app {

namespace portal_dialog_text {
// Shown in place of the next text when app.enrolled is set.
inline constexpr std::string_view enrol_explanation_enrolled =
    "Este computador já está registrado em uma conta de gestor. Cole um novo código para transferi-lo para outra "
    "conta.";
inline constexpr std::string_view enrol_explanation =
    "Cole o código gerado no portal do gestor (Registrar dispositivo). O gestor passa a ver este computador, seu "
    "status e o inventário.";
inline constexpr std::string_view enrol_label = "Código de registro";
inline constexpr std::string_view enrol_hint = "Cole aqui o código do portal";
inline constexpr std::string_view enrol_confirm = "Registrar";
inline constexpr std::string_view login_explanation = "Veja seus grupos e dispositivos e conecte direto pelo aplicativo.";
inline constexpr std::string_view email_label = "E-mail";
inline constexpr std::string_view email_hint = "gestor@empresa.com.br";
inline constexpr std::string_view password_label = "Senha";
inline constexpr std::string_view login_confirm = "Entrar";
// "{}" takes the e-mail of the signed-in manager.
inline constexpr std::string_view logout_explanation = "Para desconectar {} deste aplicativo, confirme a senha do gestor.";
inline constexpr std::string_view manager_password_label = "Senha do gestor";
inline constexpr std::string_view logout_confirm = "Sair da conta";
inline constexpr std::string_view unenrol_explanation =
    "O computador sai da conta da empresa: deixa de aparecer no portal, de enviar inventário e de aceitar o acesso "
    "permanente pelo parque. Só um gestor da empresa pode fazer isso.";
inline constexpr std::string_view manager_email_label = "E-mail do gestor";
inline constexpr std::string_view unenrol_confirm = "Desvincular";
inline constexpr std::string_view cancel = "Cancelar";
// This and the next two are progress texts: confirm_dialog puts them in the dialog's message, the
// same line that carries errors, so they appear in the danger colour.
inline constexpr std::string_view enrolling = "Registrando…";
inline constexpr std::string_view signing_in = "Entrando…";
inline constexpr std::string_view checking = "Conferindo…";
// "{}" takes the device code as format_support_id() writes it.
inline constexpr std::string_view rename_id = "ID {}";
inline constexpr std::string_view save = "Salvar";
}  // namespace portal_dialog_text

// Whether each dialog's confirming button is enabled (lengths in bytes, the e-mail check only "@").
bool confirm_enabled(const dialog::Enrol& d);
bool confirm_enabled(const dialog::ManagerLogin& d);
bool confirm_enabled(const dialog::ManagerLogout& d);
bool confirm_enabled(const dialog::Unenrol& d);

}  // namespace corvane::app
