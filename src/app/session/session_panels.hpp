#pragma once
// The host's account of what it shares and allows, and the chat side panel both sides see.

#include <span>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/input_queue.hpp"
#include "app/session/session_view.hpp"

namespace corvane::app {

namespace panel_text {
inline constexpr std::string_view shared = "Sua tela está sendo compartilhada";
inline constexpr std::string_view not_shared = "Tela ainda não compartilhada";
inline constexpr std::string_view permission_line = "{}  {}";
inline constexpr std::string_view allowed = "Permitido:";
inline constexpr std::string_view not_allowed = "Não permitido:";
inline constexpr std::string_view control = "Teclado e mouse · {}";
inline constexpr std::string_view clipboard = "Texto copiado";
inline constexpr std::string_view files = "Arquivos (cada um pede confirmação)";
inline constexpr std::string_view audio = "Som do computador e voz";
inline constexpr std::string_view footnote =
    "Você pode pausar o controle ou encerrar a sessão a qualquer momento pelos botões acima.";
inline constexpr std::string_view chat_title = "Conversa da sessão";
inline constexpr std::string_view chat_subtitle = "Somente participantes desta conexão";
inline constexpr std::string_view chat_empty = "As mensagens aparecem aqui.";
inline constexpr std::string_view chat_dropped = "Mensagens mais antigas foram removidas desta conversa ({}).";
inline constexpr std::string_view chat_hint = "Escreva uma mensagem…";
inline constexpr std::string_view chat_send = "Enviar";
inline constexpr std::string_view me = "Você";
inline constexpr std::string_view remote = "Remoto";
}  // namespace panel_text

inline constexpr float chat_default_width = 300.0f;
inline constexpr float chat_min_width = 240.0f;
inline constexpr float chat_bubble_width = 220.0f;
inline constexpr std::size_t chat_max_chars = 2000;

// The host panel's content (inside the framed column of the remote-screen view).
void show_host_session_panel(const SessionView& view);

// The chat side panel taken off the right of `area`, its width kept in the view between frames.
void show_chat_panel(SessionView& view, ImRect& area, bool modal_open, std::span<const InputEvent> events);

}  // namespace corvane::app
