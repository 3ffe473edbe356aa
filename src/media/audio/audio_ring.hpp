#pragma once
// The lock-guarded sample queue between a sound device's callback and an audio thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace corvane::media {

class AudioRing {
public:
    // Appends at the back, then drops the oldest samples until at most `limit` remain.
    void append_capped(std::span<const float> samples, std::size_t limit);

    // Appends at the back; when more than `above` samples are then queued, drops the oldest so that
    // the newest `keep` remain.
    void append_trimmed(std::span<const float> samples, std::size_t above, std::size_t keep);

    // Adds gain × the first k queued samples (k = the smaller of the queued count and the frame's
    // size) to the frame's first k positions and removes them; returns k.
    std::size_t mix_into(std::span<float> frame, float gain);

    // Hands `count` samples to `take`, one call per sample, from the front of the queue; once it is
    // empty, `fill` is called for each remaining place. Nothing is allocated.
    template <class Take, class Fill>
    void drain(std::size_t count, Take&& take, Fill&& fill) {
        std::lock_guard lock(mutex_);
        const std::size_t k = count < samples_.size() ? count : samples_.size();
        for (std::size_t i = 0; i < k; ++i) take(samples_[i]);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(k));
        for (std::size_t i = k; i < count; ++i) fill();
    }

    void clear();
    std::size_t size() const;
    std::vector<float> contents() const;

private:
    mutable std::mutex mutex_;
    std::deque<float> samples_;
};

}  // namespace corvane::media
