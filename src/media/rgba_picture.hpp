#pragma once
#include <cstdint>
#include <vector>

namespace corvane::media {

// One decoded picture for the viewer: tight rows top to bottom, each pixel red, green, blue, alpha 255.
struct RgbaPicture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace corvane::media
