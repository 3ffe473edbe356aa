/*
 * Stateless comparisons of a stored instant with the caller's now; the caller must stamp or clear
 * that instant itself, or the answer stays true on later frames.
 */
#include "app/frame_timers.hpp"

namespace corvane::app {

bool fleet_refresh_due(std::optional<Instant> last_refresh, Instant now, AppTab tab) {
    if (!last_refresh) return true;
    // The cast drops fractions, so 19.9 s counts as 19 and is not yet due on the Fleet tab.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *last_refresh);
    return whole_seconds >= (tab == AppTab::Fleet ? fleet_refresh_interval_on_fleet_tab : fleet_refresh_interval);
}

bool status_message_expired(const StatusMessage& message, Instant now) {
    return message.level != NoticeLevel::Error && now - message.set_at > status_message_life;
}

bool session_notice_expired(const StatusMessage& notice, Instant now) {
    const Duration life = notice.level == NoticeLevel::Error ? std::chrono::seconds(20) : std::chrono::seconds(8);
    return now - notice.set_at > life;
}

bool presence_check_due(std::optional<Instant> last_check, Instant now) {
    return !last_check || now - *last_check > presence_check_interval;
}

}  // namespace corvane::app
