#include "app/linux/gl_textures.hpp"

#include <cmath>
#include <cstdint>

#include <GL/gl.h>
#include <GL/glext.h>

namespace corvane::app {

namespace {

bool holds_picture(std::span<const std::uint8_t> pixels, int width, int height) {
    return width > 0 && height > 0 && pixels.size() >= static_cast<std::size_t>(width) * height * 4;
}

// Binds `name` for the life of the object and restores the previous binding.
class BoundTexture {
public:
    explicit BoundTexture(GLuint name) {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    ~BoundTexture() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_)); }
    BoundTexture(const BoundTexture&) = delete;
    BoundTexture& operator=(const BoundTexture&) = delete;

private:
    GLint previous_ = 0;
};

// Before an opaque picture's quad: nothing to blend, and at one texel per pixel nothing to filter
// either. Software GL pays for both on every pixel of a full-screen picture.
void begin_opaque_quad(const ImDrawList*, const ImDrawCmd* command) {
    const auto packed = reinterpret_cast<std::uintptr_t>(command->UserCallbackData);
    const GLint filter = (packed & 1) != 0 ? GL_NEAREST : GL_LINEAR;
    glDisable(GL_BLEND);
    BoundTexture bound(static_cast<GLuint>(packed >> 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

class GlTexture final : public Texture {
public:
    GlTexture(GLuint name, int width, int height, TextureAlpha alpha)
        : name_(name), width_(width), height_(height), opaque_(alpha == TextureAlpha::Opaque) {}
    ~GlTexture() override { glDeleteTextures(1, &name_); }
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;

    ImTextureID id() const override { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_)); }
    int width() const override { return width_; }
    int height() const override { return height_; }

    // A new size needs new storage; the same size is written over the old.
    bool replace_rgba(std::span<const std::uint8_t> pixels, int width, int height) override {
        if (!holds_picture(pixels, width, height)) return false;
        BoundTexture bound(name_);
        (void)glGetError();
        if (width == width_ && height == height_) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        }
        if (glGetError() != GL_NO_ERROR) return false;
        width_ = width;
        height_ = height;
        return true;
    }

    void draw(ImDrawList& list, ImVec2 min, ImVec2 max) const override {
        if (!opaque_) {
            Texture::draw(list, min, max);
            return;
        }
        const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
        const bool one_to_one = std::abs((max.x - min.x) * scale.x - static_cast<float>(width_)) < 0.5f &&
                                std::abs((max.y - min.y) * scale.y - static_cast<float>(height_)) < 0.5f;
        const std::uintptr_t packed = (static_cast<std::uintptr_t>(name_) << 1) | (one_to_one ? 1u : 0u);
        list.AddCallback(begin_opaque_quad, reinterpret_cast<void*>(packed));
        list.AddImage(id(), min, max);
        list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }

private:
    GLuint name_;
    int width_;
    int height_;
    bool opaque_;
};

}  // namespace

std::unique_ptr<Texture> GlTextures::upload_rgba(std::string_view, std::span<const std::uint8_t> pixels, int width,
                                                 int height, TextureAlpha alpha) {
    if (!holds_picture(pixels, width, height)) return nullptr;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return nullptr;
    bool ok = false;
    {
        BoundTexture bound(name);
        (void)glGetError();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The sampler reads alpha as 1, so the pixels need no pass of their own.
        if (alpha == TextureAlpha::Opaque) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    return std::make_unique<GlTexture>(name, width, height, alpha);
}

}  // namespace corvane::app
