/*
 * Turns the adjustable system clock into the milliseconds in which the remote audible mark is set
 * and compared.
 */
#include "media/audio/audio_environment.hpp"

#include <chrono>

namespace corvane::media {

std::uint64_t system_unix_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace corvane::media
