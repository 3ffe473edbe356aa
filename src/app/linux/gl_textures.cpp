#include "app/linux/gl_textures.hpp"

#include <cstdint>

#include <GL/gl.h>

namespace corvane::app {

namespace {

class GlTexture final : public Texture {
public:
    GlTexture(GLuint name, int width, int height) : name_(name), width_(width), height_(height) {}
    ~GlTexture() override { glDeleteTextures(1, &name_); }

    ImTextureID id() const override { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_)); }
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    GLuint name_;
    int width_;
    int height_;
};

}  // namespace

std::unique_ptr<Texture> GlTextures::upload_rgba(std::string_view, std::span<const std::uint8_t> pixels, int width,
                                                 int height) {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) return nullptr;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return nullptr;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (!ok) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    return std::make_unique<GlTexture>(name, width, height);
}

}  // namespace corvane::app
