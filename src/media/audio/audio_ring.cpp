/*
 * Passes samples between two threads through one deque, with every public method holding the mutex
 * for its whole run. Appending and trimming therefore happen as one step, and a reader never sees
 * the queue over its bound.
 */
#include "media/audio/audio_ring.hpp"

namespace corvane::media {

namespace {

void drop_front(std::deque<float>& samples, std::size_t keep) {
    if (samples.size() > keep)
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - keep));
}

}  // namespace

void AudioRing::append_capped(std::span<const float> samples, std::size_t limit) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    drop_front(samples_, limit);
}

void AudioRing::append_trimmed(std::span<const float> samples, std::size_t above, std::size_t keep) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    // With bounds 24000 and 7680, 24000 queued samples stay, while 24001 lose the oldest 16321 at
    // once. The distance between the bounds keeps cuts rare.
    if (samples_.size() > above) drop_front(samples_, keep);
}

std::size_t AudioRing::mix_into(std::span<float> frame, float gain) {
    std::lock_guard lock(mutex_);
    const std::size_t k = frame.size() < samples_.size() ? frame.size() : samples_.size();
    // A gain of 0 still uses up the samples, so silenced sound does not play later.
    for (std::size_t i = 0; i < k; ++i) frame[i] += gain * samples_[i];
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(k));
    return k;
}

void AudioRing::clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
}

std::size_t AudioRing::size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::vector<float> AudioRing::contents() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

}  // namespace corvane::media
