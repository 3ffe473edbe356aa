#pragma once
// The interface's state of the one open session: built when the engine reports its start, changed by
// its events and by the session screens, dropped at its end.

#include <cfloat>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/session/remote_picture.hpp"
#include "app/status_message.hpp"
#include "app/texture.hpp"
#include "core/channel.hpp"
#include "core/uuid.hpp"
#include "engine/engine_events.hpp"
#include "engine/latest_frame_slot.hpp"
#include "engine/session_command.hpp"
#include "transport/peer_messages.hpp"
#include "transport/signal_messages.hpp"
#include "webrtc/session_role.hpp"

namespace corvane::app {

namespace session_text {
inline constexpr std::string_view connecting = "Conectando computadores…";
inline constexpr std::string_view guest_control_label = "AGUARDANDO";
inline constexpr std::string_view host_control_label = "DESLIGADO";
inline constexpr std::string_view preparing_screen = "Preparando compartilhamento seguro…";
inline constexpr std::string_view ready = "Pronto";
inline constexpr std::string_view encrypted = "A conexão é criptografada";
inline constexpr std::string_view waiting_image = "Aguardando imagem do dispositivo…";
inline constexpr std::string_view waiting_image_detail = "Sessão {}. A pessoa atendida pode encerrar a qualquer momento.";
inline constexpr std::string_view control_paused = "Controle pausado. Clique em Controle para retomar.";
inline constexpr std::string_view remote_device = "Dispositivo remoto";
inline constexpr std::string_view this_device = "Este dispositivo";
}  // namespace session_text

struct ChatMessage {
    std::string text;
    bool sent_by_me = false;
    // The chat panel's record of the bubble as last drawn: its height with the space below it, and the
    // bubble width it was laid out at (none yet: negative).
    float drawn_height = 0.0f;
    float drawn_width = -1.0f;
};

// The conversation keeps its newest messages only; the panel says that older ones were let go.
inline constexpr std::size_t chat_history_limit = 500;

struct FileOffer {
    std::string transfer_id;
    std::string file_name;  // already sanitised by the engine
    std::uint64_t size = 0;
};

// The modifier state last forwarded to the peer.
struct RememberedModifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool meta = false;
    bool command = false;
};

struct SessionView {
    // The view of a session that has just started.
    explicit SessionView(const SessionStart& start);

    Uuid session_id;
    SessionRole role;
    bool unattended;
    Permissions permissions;
    std::string session_code;
    std::string verification_code;
    std::string device_label;
    Sender<SessionCommand> commands;
    LatestFrameSlot frame;

    std::string connection_text{session_text::connecting};
    std::string control_label;
    bool control_active = false;
    bool control_available = false;
    std::string screen_status_text{session_text::preparing_screen};
    bool screen_live = false;
    std::string detail_text{session_text::ready};
    std::optional<StatusMessage> notice;
    std::deque<ChatMessage> chat_messages;  // the newest chat_history_limit, oldest first
    std::uint64_t chat_dropped = 0;         // older messages let go
    std::string chat_editor_text;
    std::uint64_t unread_chat_count = 0;
    bool chat_panel_open = false;
    float chat_width = 300.0f;             // points, dragged by the panel's left edge
    std::uint64_t chat_seen_count = 0;     // messages added up to last frame, the dropped ones too
    bool chat_refocus = false;             // the chat field takes the keyboard next frame
    std::optional<std::string> clipboard_offer;
    // "Enviar texto copiado" while the clipboard is being read; it ends with the session.
    std::optional<std::future<std::optional<std::string>>> clipboard_read;
    std::optional<FileOffer> file_offer;
    std::uint32_t screen_index = 0;
    std::uint32_t screen_count = 1;
    bool remote_video_started = false;
    bool audio_available = false;
    bool microphone_on = false;
    bool speaker_on = true;
    VideoProfileKind video_profile = VideoProfileKind::Auto;
    bool fit_to_window = true;
    bool viewer_has_keyboard = true;
    // Where the window's last pointer event left the pointer; far away until one came.
    ImVec2 pointer_position{-FLT_MAX, -FLT_MAX};
    std::optional<std::pair<double, double>> last_sent_pointer;
    std::vector<MouseButton> held_buttons;
    RemotePicture picture;
    bool auto_hide_bar = false;
    bool bar_revealed = false;
    float bar_height = 96.0f;
    // Points of content the top toolbar panel held last frame.
    float toolbar_content_height = 56.0f;
    std::optional<Instant> hint_deadline;
    RememberedModifiers modifiers;

    // Sends a command to the session; a closed inbox drops it without a word.
    void send(SessionCommand command) const { (void)commands.try_send(std::move(command)); }

    // Appends a message to the conversation, letting the oldest go beyond chat_history_limit.
    void add_chat_message(std::string text, bool sent_by_me);
};

}  // namespace corvane::app
