#pragma once
#include "app/texture.hpp"

namespace corvane::app {

// Textures in the window's OpenGL context (current on the UI thread).
class GlTextures final : public TextureUploader {
public:
    std::unique_ptr<Texture> upload_rgba(std::string_view name, std::span<const std::uint8_t> pixels, int width,
                                         int height, TextureAlpha alpha) override;
};

}  // namespace corvane::app
