#pragma once
#include <cstdint>

namespace corvane {

// Tells, packet by packet, whether the remote audio stream skipped sequence numbers before this one.
class AudioGapTracker {
public:
    bool next(std::uint16_t sequence) {
        const bool gap = has_previous_ && sequence != expected_;
        expected_ = static_cast<std::uint16_t>(sequence + 1);
        has_previous_ = true;
        return gap;
    }

private:
    std::uint16_t expected_ = 0;
    bool has_previous_ = false;
};

}  // namespace corvane
