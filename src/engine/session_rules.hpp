#pragma once
// The session's timers, texts and decisions that do not depend on the peer connection: kept apart so
// that they are tested with plain values and a hand-moved clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "webrtc/session_role.hpp"

namespace corvane {

inline constexpr Duration SESSION_TICK = std::chrono::seconds(1);
inline constexpr Duration POINTER_SETTLE_DELAY = std::chrono::milliseconds(150);
inline constexpr Duration WATCHDOG_DELAY = std::chrono::seconds(18);
inline constexpr Duration ICE_RESTART_DELAY = std::chrono::seconds(6);
inline constexpr Duration ICE_RESTART_MIN_GAP = std::chrono::seconds(15);
inline constexpr Duration ICE_RESTART_RETRY = std::chrono::seconds(5);
inline constexpr Duration QUALITY_CHECK_INTERVAL = std::chrono::seconds(3);
inline constexpr std::uint8_t QUALITY_UP_CHECKS = 3;
// A connection lost for this long, with every recovery failing, ends the session.
inline constexpr Duration PEER_LOST_LIMIT = std::chrono::seconds(60);
// Keyframe requests for damaged or dropped frames are at least this far apart.
inline constexpr Duration FRAME_KEYFRAME_REQUEST_SPACING = std::chrono::milliseconds(500);
// Remote candidates kept while no remote description exists; they come from the network.
inline constexpr std::size_t PENDING_CANDIDATES_LIMIT = 256;
// The largest encoded control message that the other side's stack hands over in one piece: it
// passes a larger message on in several pieces, and the sending stack refuses one above the peers'
// smallest max-message-size (65 536 bytes without one in the descriptions).
inline constexpr std::size_t CONTROL_MESSAGE_MAX_BYTES = 65536;

namespace session_text {
inline constexpr std::string_view connecting = "Conectando computadores…";
inline constexpr std::string_view ended = "Sessão encerrada.";
inline constexpr std::string_view ended_by_you = "Sessão encerrada por você.";
inline constexpr std::string_view secure_connection_closed = "A conexão segura foi encerrada.";
inline constexpr std::string_view build_failed = "Não foi possível iniciar a conexão segura: {}";
inline constexpr std::string_view decoder_failed = "O decodificador de vídeo não iniciou: {}";
inline constexpr std::string_view negotiation_failed = "Falha ao negociar a sessão: {}";
inline constexpr std::string_view description_refused = "Falha na negociação da sessão: {}";
inline constexpr std::string_view answer_failed = "Falha ao responder a negociação: {}";
inline constexpr std::string_view screen_not_started = "A sessão continua ativa, mas a tela não foi iniciada: {}";
inline constexpr std::string_view preparing_screen = "Preparando compartilhamento seguro…";
inline constexpr std::string_view relay_retry =
    "A conexão foi interrompida. Tentando restabelecer pelo relay Corvane…";
inline constexpr std::string_view remote_screen_connected = "Tela remota conectada";
inline constexpr std::string_view other_codec = "O outro computador enviou vídeo em {}, que este cliente não exibe.";
inline constexpr std::string_view control_refused = "A pessoa atendida não autorizou teclado e mouse nesta sessão.";
inline constexpr std::string_view control_not_enabled = "O computador remoto ainda não habilitou o controle.";
inline constexpr std::string_view input_directed = "Teclado e mouse estão direcionados ao computador remoto.";
inline constexpr std::string_view input_paused = "Envio de teclado e mouse pausado.";
inline constexpr std::string_view control_off = "Controle remoto desligado.";
inline constexpr std::string_view control_active =
    "Controle remoto autorizado e ativo. Use o botão Controle para pausar a qualquer momento.";
inline constexpr std::string_view control_failed = "Não foi possível ativar teclado e mouse: {}";
inline constexpr std::string_view agent_job_failed = "o agente de controle falhou";
inline constexpr std::string_view channel_connecting = "O canal de controle ainda está conectando.";
inline constexpr std::string_view clipboard_forwarded =
    "Pedido de envio de texto encaminhado; o outro computador precisa confirmar.";
inline constexpr std::string_view clipboard_refused = "A pessoa atendida não autorizou o compartilhamento de texto.";
// Ours: a text the other side would refuse, and a message the channel cannot carry whole.
inline constexpr std::string_view clipboard_too_long =
    "O texto tem mais de 65536 caracteres e não pode ser enviado ao outro computador.";
inline constexpr std::string_view message_too_large =
    "O texto é grande demais para o canal de controle e não foi enviado.";
inline constexpr std::string_view capture_waiting = "Aguardando compartilhamento de tela…";
inline constexpr std::string_view capture_failed = "A sessão continua ativa, mas a tela não pôde ser capturada: {}";
inline constexpr std::string_view remote_control_unavailable = "Controle remoto indisponível: {}";
inline constexpr std::string_view screen_overdue =
    "A tela ainda não chegou. O Corvane continua tentando conectar; verifique se a pessoa atendida manteve a "
    "sessão aberta e a internet nos dois computadores.";
inline constexpr std::string_view recovery_failed = "Não foi possível recuperar a conexão: {}";
inline constexpr std::string_view reconnecting = "Reconectando a sessão pela melhor rota disponível…";
// Ours: the other computer stayed unreachable for PEER_LOST_LIMIT.
inline constexpr std::string_view peer_lost =
    "O outro computador ficou inacessível por 60 segundos e a sessão foi encerrada.";
inline constexpr std::string_view peer_lost_reason = "A conexão com o outro computador foi perdida.";
inline constexpr std::string_view audio_not_started = "O áudio não pôde ser iniciado: {}";
inline constexpr std::string_view audio_unavailable = "Áudio indisponível: {}";
}  // namespace session_text

// "{}" in `pattern` replaced by `value`, once.
std::string fill(std::string_view pattern, std::string_view value);

// --- connection and control texts -----------------------------------------------------------------

// The connection line for a peer-connection state word.
std::string_view connection_text(SessionRole role, std::string_view state, bool remote_video_seen);

struct ControlStatusText {
    std::string_view label;
    bool active = false;
    bool available = false;
};
ControlStatusText guest_control_status(bool control_enabled, bool input_active);
ControlStatusText host_control_status(bool control_on, bool control_permitted);

// True for "video/h264" in any letter case, and nothing longer.
bool is_h264_mime(std::string_view mime);

// "{name} · {w}×{h} · {backend}", the name followed by " ({n} de {count})" when there are several displays.
std::string screen_status_text(std::string_view name, std::int32_t index, std::uint32_t count, std::uint32_t width,
                               std::uint32_t height, std::string_view backend);

// --- network quality ------------------------------------------------------------------------------------

enum class NetworkQuality : std::uint8_t { Weak, Limited, Stable };

// The grade of one reading: loss as a fraction, round-trip time in seconds.
NetworkQuality grade_reading(double fraction_lost, double round_trip_time);
// The automatic video profile of a grade: 1, 2 or 3.
std::uint8_t auto_profile_of(NetworkQuality quality);
std::string_view quality_text(NetworkQuality quality);
// A round-trip time in seconds as whole milliseconds, rounded, clamped to 0…2^32−1.
std::uint32_t round_trip_ms(double round_trip_time);
// The detail line: the grade's text, with " · {ms} ms" unless the round-trip time rounds to 0 ms.
std::string quality_detail_text(NetworkQuality quality, double round_trip_time);

// Falls at once, rises one step after QUALITY_UP_CHECKS better readings in a row.
struct QualityGrade {
    NetworkQuality quality = NetworkQuality::Stable;
    std::uint8_t better_checks = 0;

    void update(NetworkQuality reading);
};

// --- timers -------------------------------------------------------------------------------------------------

// Guest: the screen is overdue strictly more than WATCHDOG_DELAY after the loop started.
bool watchdog_due(Instant now, Instant loop_start, bool remote_video_seen, bool already_posted);

enum class RestartStep { NotDue, Postpone, Start };
// What the tick does with a scheduled ICE restart: a restart due less than ICE_RESTART_MIN_GAP (in
// whole seconds) after the previous one, or after one that lies in the future, is postponed.
RestartStep ice_restart_step(Instant now, std::optional<Instant> restart_at, std::optional<Instant> last_restart);

// Host: a statistics read is due QUALITY_CHECK_INTERVAL (in whole seconds) after the last one.
bool quality_check_due(Instant now, Instant last_check);

// Whole seconds from `then` to `now`; none when `then` lies in the future.
std::optional<std::int64_t> whole_seconds_since(Instant now, Instant then);

}  // namespace corvane
