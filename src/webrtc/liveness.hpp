#pragma once
// Notices a connected path that has gone silent. The stack keeps reporting "connected" on a dead path,
// so the layer reports "disconnected" itself after a stretch without any packet from the peer, and
// "connected" again when packets come back.

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace corvane {

class LivenessMonitor {
public:
    explicit LivenessMonitor(Duration timeout) : timeout_(timeout) {}

    // A state reported by the stack; it always supersedes what the monitor reported.
    void on_stack_state(std::string_view state, Instant now);

    // The state to report now, if any, given when the last packet arrived.
    std::optional<std::string> check(Instant now, std::optional<Instant> last_packet);

private:
    Duration timeout_;
    bool connected_ = false;
    bool silent_ = false;
    Instant connected_at_{};
};

}  // namespace corvane
