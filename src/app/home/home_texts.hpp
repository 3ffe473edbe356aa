/*
 * Holds the Portuguese interface texts as compile-time constants, in one namespace for Home and
 * one for the quick-support window. That window also borrows from home_text, among others the
 * retry line, the code heading and the button labels, so a change there can show in both places.
 * Texts with {} are templates that the caller fills in order of appearance.
 */
#pragma once
// The texts of the home screen, its connect card and the quick-support window.

#include <string_view>

namespace corvane::app::home_text {

// Host card.
inline constexpr std::string_view id_kicker = "SEU ID DE SUPORTE";
// Takes the ID's place whenever support_id is empty, which includes the wait after a renewal.
inline constexpr std::string_view id_placeholder = "Gerando código…";
inline constexpr std::string_view click_to_copy = "Clique para copiar";
inline constexpr std::string_view online = "Online · pronto para receber suporte";
inline constexpr std::string_view offline_retrying = "Sem conexão · tentando novamente";
inline constexpr std::string_view connecting_service = "Conectando ao serviço…";
inline constexpr std::string_view copy_id = "Copiar ID";
inline constexpr std::string_view renew_id = "Gerar novo ID";
inline constexpr std::string_view renew_id_hint = "Invalida o ID atual e gera outro";
inline constexpr std::string_view code_kicker = "CÓDIGO DE ACESSO";
// Shown until an access code exists; it bypasses format_access_code().
inline constexpr std::string_view code_placeholder = "— — —";
inline constexpr std::string_view code_hint =
    "Quem for acessar este computador precisa do ID e deste código. Ele muda a cada sessão.";
inline constexpr std::string_view copy_id_and_code = "Copiar ID e código";
inline constexpr std::string_view renew_code = "Gerar novo código";
inline constexpr std::string_view renew_code_hint = "Invalida o código atual e gera outro";
// The host card shows this or the next text beside the computer line, depending on app.portable.
inline constexpr std::string_view portable = "PORTÁTIL";
inline constexpr std::string_view installed = "INSTALADO";
inline constexpr std::string_view portal_mark = "· Portal do gestor";
inline constexpr std::string_view safety_hint =
    "Compartilhe seu ID somente com o técnico esperado. Ele expira ao fim de cada sessão.";
inline constexpr std::string_view guest_safety_note =
    "A pessoa atendida aprova cada conexão e pode encerrar a sessão a qualquer momento. Não aceite pedidos inesperados.";

// Copy actions.
inline constexpr std::string_view wait_for_id = "Aguarde a geração do código de suporte.";
inline constexpr std::string_view id_copied = "Código de suporte copiado para a área de transferência.";
// The first {} takes the grouped ID and the second the grouped code, as in "ID: 482 915 730" above
// "Código de acesso: ABC 123". Swapping them would swap the values.
inline constexpr std::string_view id_and_code_text = "ID: {}\nCódigo de acesso: {}";
inline constexpr std::string_view id_and_code_copied = "ID e código de acesso copiados.";

// Connect card.
inline constexpr std::string_view connect_kicker = "ACESSAR OUTRO COMPUTADOR";
// The 9 must agree with the max_chars limit and the length check in show_connect_card().
inline constexpr std::string_view id_field_hint = "ID de 9 dígitos";
inline constexpr std::string_view connect = "Conectar";
inline constexpr std::string_view cancel = "Cancelar";
inline constexpr std::string_view connect_hint = "Peça o ID à pessoa que vai receber o suporte.";

}  // namespace corvane::app::home_text

namespace corvane::app::quick_text {

// The quick-support window.
inline constexpr std::string_view title = "Suporte rápido";
inline constexpr std::string_view instruction = "Informe o ID abaixo ao técnico que está falando com você.";
inline constexpr std::string_view id_kicker = "SEU ID";
// Stands in for both the ID and the code in this window.
inline constexpr std::string_view placeholder = "— — —";
inline constexpr std::string_view code_note = "O técnico precisa do ID e deste código. Ele muda a cada sessão.";
inline constexpr std::string_view closing_note =
    "Você aprova cada conexão e pode encerrar quando quiser. Ao fechar esta janela, o acesso termina.";
inline constexpr std::string_view ready = "Pronto para receber suporte";
// The status line is centred by byte count, so the length of this text moves it: the ellipsis
// takes three bytes, which makes 13 bytes and an estimate of 13 * 6.2 + 16 = 96.6 points.
inline constexpr std::string_view connecting = "Conectando…";

}  // namespace corvane::app::quick_text
