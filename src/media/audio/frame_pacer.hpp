#pragma once
// The capture thread's steady pace: absolute deadlines 20 ms apart on a monotonic clock, so the pace
// never drifts; a tick more than 100 ms late starts the pace anew instead of catching up in a burst.

#include <chrono>

#include "core/clock.hpp"

namespace corvane::media {

inline constexpr Duration AUDIO_FRAME_PERIOD = std::chrono::milliseconds(20);
inline constexpr Duration AUDIO_PACE_RESTART_LATENESS = std::chrono::milliseconds(100);

class FramePacer {
public:
    explicit FramePacer(Clock& clock) : clock_(clock), deadline_(clock.now()) {}

    // The pace starts from now.
    void restart() { deadline_ = clock_.now(); }

    // Advances the deadline by one period and sleeps until it, unless it has already passed.
    void wait_next_tick();

    Instant deadline() const { return deadline_; }

private:
    Clock& clock_;
    Instant deadline_;
};

}  // namespace corvane::media
