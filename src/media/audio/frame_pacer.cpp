/*
 * Adds one period per tick, so a tick 30 ms late returns at once and later ones catch up.
 */
#include "media/audio/frame_pacer.hpp"

namespace corvane::media {

void FramePacer::wait_next_tick() {
    deadline_ += AUDIO_FRAME_PERIOD;
    const Instant now = clock_.now();
    if (now >= deadline_) {
        if (now - deadline_ > AUDIO_PACE_RESTART_LATENESS) deadline_ = now;
        return;
    }
    clock_.sleep_until_blocking(deadline_);
}

}  // namespace corvane::media
