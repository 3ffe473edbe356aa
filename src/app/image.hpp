#pragma once
// Pictures as RGBA bytes: decoding the embedded PNG files and making smaller copies.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::app {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // R, G, B, A; rows top to bottom
};

// None when the bytes are not a picture the decoder reads.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// A copy scaled to `width` × `height` (sRGB-aware filtering, alpha kept).
RgbaImage scale_image(const RgbaImage& image, int width, int height);

}  // namespace corvane::app
