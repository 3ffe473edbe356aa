#pragma once
// The timers of the frame update: instants compared on later frames, never threads of their own.

#include <chrono>
#include <optional>

#include "app/app_tab.hpp"
#include "app/status_message.hpp"
#include "core/clock.hpp"

namespace corvane::app {

inline constexpr std::chrono::seconds fleet_refresh_interval{60};
inline constexpr std::chrono::seconds fleet_refresh_interval_on_fleet_tab{20};
inline constexpr std::chrono::seconds status_message_life{12};
inline constexpr std::chrono::seconds presence_check_interval{60};
// Every frame asks for the next one within this delay.
inline constexpr std::chrono::milliseconds frame_interval{500};

// Never refreshed, or the whole seconds since the last refresh reach 20 on the Fleet tab, 60 elsewhere.
bool fleet_refresh_due(std::optional<Instant> last_refresh, Instant now, AppTab tab);

// Info and Success messages live 12 s (exactly 12.000 s keeps them); Error messages stay.
bool status_message_expired(const StatusMessage& message, Instant now);

// A session notice lives 8 s, 20 s at level Error (exactly 8.000 s keeps it).
bool session_notice_expired(const StatusMessage& notice, Instant now);

// Never checked, or strictly more than 60 s since the last check.
bool presence_check_due(std::optional<Instant> last_check, Instant now);

}  // namespace corvane::app
