#pragma once
// The session toolbar (status row and controls) in its two containers: the top panel, or in full
// screen with auto-hide the bar that shows when the pointer reaches the top edge.

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/clipboard.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace corvane::app {

class ClientApp;
struct SessionView;

namespace toolbar_text {
inline constexpr std::string_view session_id = "ID DA SESSÃO";
inline constexpr std::string_view confirmation = "CONFIRMAÇÃO";
inline constexpr std::string_view confirmation_hint =
    "Os dois computadores exibem o mesmo código. Confira por telefone se tiver dúvida.";
inline constexpr std::string_view end = "Encerrar";
inline constexpr std::string_view control = "Controle  {}";
inline constexpr std::string_view reselect = "Recompartilhar tela";
inline constexpr std::string_view fit = "Ajustar à janela";
inline constexpr std::string_view full_screen = "Tela cheia";
inline constexpr std::string_view leave_full_screen = "Sair da tela cheia";
inline constexpr std::string_view monitor = "Monitor {} de {}";
inline constexpr std::string_view monitor_hint = "Alternar para o próximo monitor do computador remoto";
inline constexpr std::string_view microphone_on = "Microfone ligado";
inline constexpr std::string_view microphone = "Microfone";
inline constexpr std::string_view microphone_hint = "Falar com o outro computador";
inline constexpr std::string_view speaker_on = "Som ligado";
inline constexpr std::string_view speaker_muted = "Som mudo";
inline constexpr std::string_view speaker_hint = "Ouvir o áudio do outro computador";
inline constexpr std::string_view chat = "Conversa";
inline constexpr std::string_view chat_unread = "Conversa ({})";
inline constexpr std::string_view send_clipboard = "Enviar texto copiado";
inline constexpr std::string_view send_clipboard_refused = "A pessoa atendida não autorizou o compartilhamento de texto.";
inline constexpr std::string_view send_file = "Enviar arquivo";
inline constexpr std::string_view send_file_refused = "A pessoa atendida não autorizou transferências de arquivo.";
inline constexpr std::string_view pin_bar = "Fixar barra";
inline constexpr std::string_view pin_bar_hint = "Mantém a barra sempre visível";
inline constexpr std::string_view hide_bar = "Ocultar barra";
inline constexpr std::string_view hide_bar_hint =
    "A tela remota ocupa tudo; leve o mouse ao topo para ver a barra. Esc sai da tela cheia.";
inline constexpr std::string_view full_screen_hint =
    "Leve o mouse ao topo da tela para ver a barra · Esc sai da tela cheia";
inline constexpr std::string_view clipboard_no_text = "A área de transferência não contém texto.";
inline constexpr std::string_view clipboard_empty = "A área de transferência está vazia.";
inline constexpr std::string_view quality_auto = "Qualidade automática";
inline constexpr std::string_view quality_limited = "Econômica";
inline constexpr std::string_view quality_constrained = "Equilibrada";
inline constexpr std::string_view quality_normal = "Alta qualidade";
}  // namespace toolbar_text

inline constexpr float reveal_edge = 6.0f;
inline constexpr float bar_keep_margin = 24.0f;
inline constexpr std::size_t clipboard_text_limit = 65536;

// Green for a connection text beginning with "Conectado" or holding "conectada" or "compartilhada".
bool connection_is_up(std::string_view connection_text);

// The auto-hide rule: whether the bar shows this frame, given the pointer's last height in the window
// (none when unknown) and the bar's last drawn height, in points; updates `revealed`.
bool bar_shown(std::optional<float> pointer_y, float bar_height, bool& revealed);

// The clipboard's text (none when it held none or could not be read) cut to 65536 code points, or
// the sentence saying why there is none.
Result<std::string, std::string> clipboard_text_to_send(std::optional<std::string> text);

// Sends the clipboard text that "Enviar texto copiado" asked for, once the read has finished; call
// every frame while the session is open.
void finish_clipboard_send(ClientApp& app, SessionView& view);

// The toolbar's container for this frame: the top panel taken off `area`, the floating bar, or the
// hint; call before the notice panel.
void show_session_toolbar_container(ClientApp& app, ImRect& area, bool modal_open);
// In full screen the bar stays above the dialog windows: call after the dialog host.
void raise_full_screen_bar();

}  // namespace corvane::app
