#pragma once
#include <cstdint>
#include <vector>

namespace corvane::media {

// One picture: tight rows top to bottom, each pixel blue, green, red, alpha (alpha 255 from capture).
struct BgraFrame {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace corvane::media
