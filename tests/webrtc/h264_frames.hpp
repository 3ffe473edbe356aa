#pragma once
#include <cstdint>
#include <vector>

namespace corvane::testing {

// Real H.264 access units (Annex-B) from OpenH264: a moving synthetic picture, an IDR first.
std::vector<std::vector<std::uint8_t>> encode_h264_frames(int count, int width = 320, int height = 240);

}  // namespace corvane::testing
