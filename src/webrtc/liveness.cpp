/*
 * Turns the stack's state reports and packet arrival times into state changes: on_stack_state
 * restarts the watch, and check reports silence or recovery once per change, not on every call.
 */
#include "webrtc/liveness.hpp"

#include <algorithm>

namespace corvane {

void LivenessMonitor::on_stack_state(std::string_view state, Instant now) {
    const bool connected = state == "connected";
    if (connected && !connected_) connected_at_ = now;
    connected_ = connected;
    silent_ = false;
}

std::optional<std::string> LivenessMonitor::check(Instant now, std::optional<Instant> last_packet) {
    if (!connected_) return std::nullopt;
    // Packets from before this connection do not count, so a reconnect gets a full timeout.
    const Instant heard = last_packet ? std::max(*last_packet, connected_at_) : connected_at_;
    const bool quiet = now - heard > timeout_;
    if (quiet && !silent_) {
        silent_ = true;
        return "disconnected";
    }
    if (!quiet && silent_) {
        silent_ = false;
        return "connected";
    }
    return std::nullopt;
}

}  // namespace corvane
