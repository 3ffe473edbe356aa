#pragma once
// Pictures on the GPU, behind a small interface so that screens and tests need no GL.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <imgui.h>

namespace corvane::app {

// One texture, freed with the object. UI thread only.
class Texture {
public:
    virtual ~Texture() = default;
    virtual ImTextureID id() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Replaces the whole picture, in place; the size may change. False when the upload failed (the
    // texture then keeps what it showed).
    virtual bool replace_rgba(std::span<const std::uint8_t> pixels, int width, int height) = 0;
    // Draws the picture into the rectangle.
    virtual void draw(ImDrawList& list, ImVec2 min, ImVec2 max) const { list.AddImage(id(), min, max); }
};

// Whether a texture shows the pixels' alpha or draws every pixel opaque, whatever its alpha byte.
enum class TextureAlpha : std::uint8_t { FromPixels, Opaque };

class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    // Uploads unmultiplied sRGB RGBA pixels, rows top to bottom; none when the upload fails.
    virtual std::unique_ptr<Texture> upload_rgba(std::string_view name, std::span<const std::uint8_t> pixels,
                                                 int width, int height,
                                                 TextureAlpha alpha = TextureAlpha::FromPixels) = 0;
};

}  // namespace corvane::app
