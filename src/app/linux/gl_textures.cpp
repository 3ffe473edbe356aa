#include "app/linux/gl_textures.hpp"

#include <cmath>
#include <cstdint>

// Framebuffer objects are OpenGL 3.0, which the context has; libGL exports their functions.
#define GL_GLEXT_PROTOTYPES 1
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

// Gives the texture storage of `width` × `height` and fills it. An opaque picture is kept in the
// window's byte order (blue first): the unsized format lets the driver follow the first upload's
// order, so that a picture shown pixel for pixel is a plain copy into the window.
void store_pixels(std::span<const std::uint8_t> pixels, int width, int height, TextureAlpha alpha) {
    if (alpha == TextureAlpha::Opaque) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
}

// Whether `texture` can be read through the copy framebuffer `source`.
bool copyable(GLuint source, GLuint texture) {
    if (source == 0) return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return complete;
}

// Copies the command's texture into the window at its clip rectangle's top-left corner, one texel a
// pixel; the callback data is the copy framebuffer's name. Software GL turns this into row copies,
// where a textured quad runs its fragment program on every pixel.
void copy_picture(const ImDrawList*, const ImDrawCmd* command) {
    const auto source = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(command->UserCallbackData));
    const auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(command->TextureId));
    GLint width = 0, height = 0;
    {
        BoundTexture bound(texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    }
    const ImDrawData* data = ImGui::GetDrawData();
    const ImVec2 scale = data->FramebufferScale;
    const auto left = static_cast<GLint>(std::lround((command->ClipRect.x - data->DisplayPos.x) * scale.x));
    const auto top = static_cast<GLint>(std::lround((command->ClipRect.y - data->DisplayPos.y) * scale.y));
    const auto window_height = static_cast<GLint>(std::lround(data->DisplaySize.y * scale.y));

    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glDisable(GL_SCISSOR_TEST);
    // The texture's first row is the picture's top, the window's rows count from the bottom: the
    // target is given upside down, which in memory is the same order, so nothing is flipped.
    glBlitFramebuffer(0, 0, width, height, left, window_height - top, left + width, window_height - top - height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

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

bool inside_clip(const ImDrawList& list, ImVec2 min, ImVec2 max) {
    const ImVec2 clip_min = list.GetClipRectMin(), clip_max = list.GetClipRectMax();
    return min.x >= clip_min.x && min.y >= clip_min.y && max.x <= clip_max.x && max.y <= clip_max.y;
}

class GlTexture final : public Texture {
public:
    GlTexture(GLuint name, int width, int height, TextureAlpha alpha, GLuint copy_source)
        : name_(name),
          width_(width),
          height_(height),
          opaque_(alpha == TextureAlpha::Opaque),
          copy_source_(opaque_ && copyable(copy_source, name) ? copy_source : 0) {}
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
            store_pixels(pixels, width, height, opaque_ ? TextureAlpha::Opaque : TextureAlpha::FromPixels);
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
        if (one_to_one && copy_source_ != 0 && inside_clip(list, min, max)) {
            // The command carries the texture and, as its clip rectangle, where the picture goes.
            list.PushClipRect(min, max, true);
            list.PushTextureID(id());
            list.AddCallback(copy_picture, reinterpret_cast<void*>(static_cast<std::uintptr_t>(copy_source_)));
            list.PopTextureID();
            list.PopClipRect();
            list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
            return;
        }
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
    GLuint copy_source_;
};

}  // namespace

GlTextures::GlTextures() {
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    copy_source_ = name;
}

GlTextures::~GlTextures() {
    const GLuint name = copy_source_;
    if (name != 0) glDeleteFramebuffers(1, &name);
}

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
        store_pixels(pixels, width, height, alpha);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    return std::make_unique<GlTexture>(name, width, height, alpha, copy_source_);
}

}  // namespace corvane::app
