/*
 * Wraps the stb decoder and resizer, so callers get images that own tightly packed RGBA pixels.
 */
#include "app/image.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>

namespace corvane::app {

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
    int width = 0, height = 0, channels = 0;
    // The final 4 forces four channels, whatever the file holds.
    stbi_uc* data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (data == nullptr) return std::nullopt;
    RgbaImage image;
    image.width = width;
    image.height = height;
    // Copied because stb owns `data` until the free below.
    image.pixels.assign(data, data + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(data);
    return image;
}

RgbaImage scale_image(const RgbaImage& image, int width, int height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // Strides of 0 mean packed rows; 3 is the alpha channel's index.
    stbir_resize_uint8_srgb(image.pixels.data(), image.width, image.height, 0, out.pixels.data(), width, height, 0, 4,
                            3, 0);
    return out;
}

}  // namespace corvane::app
