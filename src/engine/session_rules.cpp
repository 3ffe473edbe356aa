/*
 * Makes the session's small decisions and words its status texts. Nothing here reads a clock or
 * sends anything: the caller passes in the times and states and acts on the answer. Only
 * QualityGrade::update changes state, its own grade and counter; it takes the NetworkQuality that
 * grade_reading yields, and the same type selects the automatic profile and the quality text.
 */
#include "engine/session_rules.hpp"

#include <cmath>

namespace corvane {

// Replaces only the first {}; a pattern without one comes back unchanged. A {} inside the value is
// not filled again.
std::string fill(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::string_view connection_text(SessionRole role, std::string_view state, bool remote_video_seen) {
    if (state == "connected") {
        if (role == SessionRole::Host) return "Sua tela está sendo compartilhada";
        return remote_video_seen ? session_text::remote_screen_connected : "Conectado";
    }
    if (state == "disconnected") return "Conexão interrompida";
    if (state == "failed") return "Não foi possível atravessar o NAT desta rede";
    if (state == "closed") return "Conexão encerrada";
    // Any state not named above ends up here, such as new or connecting.
    return "Negociando conexão…";
}

// The two flags are active and available: paused input is not active but can be turned on.
ControlStatusText guest_control_status(bool control_enabled, bool input_active) {
    if (!control_enabled) return {"AGUARDANDO", false, false};
    if (input_active) return {"ATIVO", true, true};
    return {"PAUSADO", false, true};
}

ControlStatusText host_control_status(bool control_on, bool control_permitted) {
    if (control_on) return {"ATIVO", true, control_permitted};
    if (control_permitted) return {"DESLIGADO", false, true};
    return {"NÃO AUTORIZADO", false, false};
}

// Compares without regard to ASCII case: Video/H264 matches, while a type with parameters behind
// it fails on its length.
bool is_h264_mime(std::string_view mime) {
    constexpr std::string_view h264 = "video/h264";
    if (mime.size() != h264.size()) return false;
    for (std::size_t i = 0; i < mime.size(); ++i) {
        char c = mime[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != h264[i]) return false;
    }
    return true;
}

std::string screen_status_text(std::string_view name, std::int32_t index, std::uint32_t count, std::uint32_t width,
                               std::uint32_t height, std::string_view backend) {
    std::string label(name);
    if (count > 1) {
        // The index counts from zero, so index 0 of 2 reads "(1 de 2)". It is widened before the
        // addition, which therefore cannot overflow.
        label += " (" + std::to_string(static_cast<std::int64_t>(index) + 1) + " de " + std::to_string(count) + ")";
    }
    return label + " · " + std::to_string(width) + "×" + std::to_string(height) + " · " + std::string(backend);
}

// The worse of the two values decides: a loss of 0.01 with a round trip of 0.3 s is Limited. The
// limits themselves still belong to the better grade.
NetworkQuality grade_reading(double fraction_lost, double round_trip_time) {
    // A value that is not a number satisfies none of the comparisons.
    if (fraction_lost > 0.08 || round_trip_time > 0.45) return NetworkQuality::Weak;
    if (fraction_lost > 0.02 || round_trip_time > 0.2) return NetworkQuality::Limited;
    return NetworkQuality::Stable;
}

std::uint8_t auto_profile_of(NetworkQuality quality) {
    switch (quality) {
        case NetworkQuality::Weak: return 1;
        case NetworkQuality::Limited: return 2;
        case NetworkQuality::Stable: return 3;
    }
    return 3;
}

std::string_view quality_text(NetworkQuality quality) {
    switch (quality) {
        case NetworkQuality::Weak: return "Rede fraca · modo econômico";
        case NetworkQuality::Limited: return "Rede limitada · qualidade ajustada";
        case NetworkQuality::Stable: return "Conexão estável";
    }
    return "Conexão estável";
}

std::uint32_t round_trip_ms(double round_trip_time) {
    const double rounded = std::round(round_trip_time * 1000.0);  // halves away from zero
    // Converting a value beyond the range of uint32 would be undefined, so it is capped first;
    // infinity ends here too. In the normal case 0.0456 s gives 46.
    if (rounded >= 4294967295.0) return 4294967295u;
    if (rounded > 0.0) return static_cast<std::uint32_t>(rounded);
    return 0;  // also for NaN
}

std::string quality_detail_text(NetworkQuality quality, double round_trip_time) {
    const std::uint32_t ms = round_trip_ms(round_trip_time);
    std::string text(quality_text(quality));
    // Zero stands for no usable time, NaN included, and is left out.
    if (ms != 0) text += " · " + std::to_string(ms) + " ms";
    return text;
}

// A worse reading counts at once, while a better one must come QUALITY_UP_CHECKS times in a row
// and then lifts the grade by one step only. From Weak, steady Stable readings lead to Limited
// first and need a full new run for Stable.
void QualityGrade::update(NetworkQuality reading) {
    if (reading < quality) {
        quality = reading;
        better_checks = 0;
    } else if (reading == quality) {
        better_checks = 0;
    } else if (++better_checks >= QUALITY_UP_CHECKS) {
        // The reading is above the grade here, so one step up cannot pass it. This relies on the
        // enumerators rising from Weak to Stable without gaps.
        quality = static_cast<NetworkQuality>(static_cast<std::uint8_t>(quality) + 1);
        better_checks = 0;
    }
}

bool watchdog_due(Instant now, Instant loop_start, bool remote_video_seen, bool already_posted) {
    return !remote_video_seen && !already_posted && now - loop_start > WATCHDOG_DELAY;
}

// Cuts off fractions, so 5.9 s counts as 5. Empty when then lies after now.
std::optional<std::int64_t> whole_seconds_since(Instant now, Instant then) {
    if (then > now) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

RestartStep ice_restart_step(Instant now, std::optional<Instant> restart_at, std::optional<Instant> last_restart) {
    if (!restart_at || now < *restart_at) return RestartStep::NotDue;
    if (last_restart) {
        const auto elapsed = whole_seconds_since(now, *last_restart);
        // A last restart that seems to lie in the future postpones as well, as no gap can be
        // measured.
        if (!elapsed || *elapsed < std::chrono::duration_cast<std::chrono::seconds>(ICE_RESTART_MIN_GAP).count())
            return RestartStep::Postpone;
    }
    return RestartStep::Start;
}

// An empty elapsed time means not due.
bool quality_check_due(Instant now, Instant last_check) {
    const auto elapsed = whole_seconds_since(now, last_check);
    return elapsed && *elapsed >= std::chrono::duration_cast<std::chrono::seconds>(QUALITY_CHECK_INTERVAL).count();
}

}  // namespace corvane
