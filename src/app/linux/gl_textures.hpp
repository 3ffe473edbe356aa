#pragma once
#include <cstdint>

#include "app/texture.hpp"

namespace corvane::app {

// Textures in the window's OpenGL context (current on the UI thread), created and freed with it.
class GlTextures final : public TextureUploader {
public:
    GlTextures();
    ~GlTextures() override;
    GlTextures(const GlTextures&) = delete;
    GlTextures& operator=(const GlTextures&) = delete;

    std::unique_ptr<Texture> upload_rgba(std::string_view name, std::span<const std::uint8_t> pixels, int width,
                                         int height, TextureAlpha alpha) override;

private:
    // The framebuffer an opaque picture shown pixel for pixel is copied from; 0 without one.
    std::uint32_t copy_source_ = 0;
};

}  // namespace corvane::app
