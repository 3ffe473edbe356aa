#pragma once
// What the audio threads take from the rest of the program; tests replace any part.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "media/audio/audio_devices.hpp"

namespace corvane::media {

// The wall clock as Unix milliseconds (a clock before 1970 reads 0).
using UnixMillis = std::function<std::uint64_t()>;
std::uint64_t system_unix_millis();

// Writes one Opus packet to the local audio track and returns when the write is done or failed.
using AudioPacketSink = std::function<void(std::vector<std::uint8_t> packet)>;

struct AudioEnvironment {
    std::shared_ptr<AudioDeviceLayer> devices;
    std::shared_ptr<Clock> clock;  // the threads' pace
    UnixMillis unix_millis = system_unix_millis;
};

}  // namespace corvane::media
