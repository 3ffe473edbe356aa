/*
 * Keeps the Portuguese wording of the prompts apart from the code that draws them, as views over
 * literals that live as long as the program, so passing one around copies nothing. Where a text
 * holds {}, the drawing code passes it to fill_placeholder with the values in the order of the
 * marks. A reworded text must therefore keep the number and the order of its marks.
 */
#pragma once
// The texts of the prompts, the close-password dialog and quitting.

#include <string_view>

namespace corvane::app::prompt_text {

// Consent.
inline constexpr std::string_view consent_kicker = "PEDIDO DE ACESSO CORVANE";
inline constexpr std::string_view consent_title = "Permitir suporte remoto?";
// The mark takes the peer's label, or `someone` when the label is empty, giving "Um técnico pediu
// acesso assistido."
inline constexpr std::string_view consent_line = "{} pediu acesso assistido. Confira o pedido antes de permitir.";
inline constexpr std::string_view someone = "Um técnico";
inline constexpr std::string_view control_title = "Teclado e mouse";
inline constexpr std::string_view control_hint =
    "Permitir ações remotas nesta sessão. O controle pode ser desligado a qualquer momento.";
inline constexpr std::string_view audio_title = "Áudio e voz";
inline constexpr std::string_view audio_hint =
    "Compartilhar o som do computador e conversar por voz. O microfone só liga quando alguém ativar.";
inline constexpr std::string_view clipboard_title = "Compartilhar texto copiado";
inline constexpr std::string_view clipboard_hint = "O texto só é enviado quando alguém clicar em Enviar texto.";
inline constexpr std::string_view files_title = "Transferir arquivos";
inline constexpr std::string_view files_hint = "Cada arquivo recebido ainda pede confirmação.";
inline constexpr std::string_view refuse = "Recusar";
inline constexpr std::string_view allow = "Permitir sessão";
// Set as the status line after a refusal; accepting sets no status.
inline constexpr std::string_view refused = "Pedido de acesso recusado.";

// Copied text.
inline constexpr std::string_view text_kicker = "TEXTO RECEBIDO";
inline constexpr std::string_view text_title = "Receber texto copiado?";
// The mark takes the length of the whole text, even when the preview below it is cut short.
inline constexpr std::string_view text_line =
    "O outro computador quer copiar {} caracteres para a área de transferência deste computador.";
inline constexpr std::string_view copy_text = "Copiar texto";
inline constexpr std::string_view text_copied = "Texto copiado para a área de transferência.";

// Incoming file.
inline constexpr std::string_view file_kicker = "ARQUIVO RECEBIDO";
inline constexpr std::string_view file_title = "Receber arquivo?";
// The first mark is the file name and the second its size, already formatted as text.
inline constexpr std::string_view file_line = "O outro computador quer enviar “{}” ({}).";
inline constexpr std::string_view choose_place = "Escolher local…";
inline constexpr std::string_view save_downloads = "Salvar em Downloads";

// Notifications.
inline constexpr std::string_view queued = "+{} mensagem(ns) na fila";
inline constexpr std::string_view reply_label = "Responder";
inline constexpr std::string_view reply_hint = "Escreva a resposta (opcional)";
inline constexpr std::string_view close = "Fechar";
inline constexpr std::string_view send_reply = "Enviar resposta";
inline constexpr std::string_view reply_sent = "Resposta enviada ao gestor.";
// The dismissing button of a notification that takes no reply; one that takes a reply shows
// `close` instead.
inline constexpr std::string_view ok = "OK";
inline constexpr std::string_view open_chat = "Abrir conversa";

// Close password.
inline constexpr std::string_view close_explanation =
    "Para fechar o aplicativo neste computador, informe a senha de fechamento.";
inline constexpr std::string_view close_hint = "Senha de fechamento";
inline constexpr std::string_view keep_using = "Continuar usando";
inline constexpr std::string_view close_app = "Fechar aplicativo";
inline constexpr std::string_view wrong_password = "Senha incorreta.";
inline constexpr std::string_view checking_with_portal = "Conferindo a senha com o portal do gestor…";

}  // namespace corvane::app::prompt_text
