#pragma once
// The guest's view of the remote screen: the newest picture, kept until a newer one comes, and the
// texture that shows it at the size it is drawn.

#include <cstdint>
#include <memory>
#include <optional>

#include <imgui.h>

#include "app/texture.hpp"
#include "media/rgba_picture.hpp"

namespace corvane::media {
class LatestFrame;
}

namespace corvane::app {

// A picture drawn smaller than it is gets box-filtered to the drawn size here, once per picture and
// size, so that the window copies it pixel for pixel; filtering it in every frame instead costs
// software GL about half a core at 1080p and 30 pictures a second.
class RemotePicture {
public:
    // Takes the slot's picture when its generation moved; the picture it replaces goes back to the
    // decoder. True when a new picture came.
    bool take_newer(media::LatestFrame& slot);

    bool empty() const { return !picture_; }
    // The remote screen in pixels; zero before the first picture.
    ImVec2 size() const;

    // The texture that shows the picture `shown` framebuffer pixels wide and high: brought to that
    // size when it is smaller on both sides, as it is otherwise. It is uploaded only when the picture
    // or that size changed. None before the first picture, or when the upload failed.
    Texture* texture_for(ImVec2 shown, TextureUploader& textures);
    // The texture texture_for last gave.
    const Texture* texture() const { return texture_.get(); }

private:
    std::uint64_t seen_generation_ = 0;
    std::optional<media::RgbaPicture> picture_;
    media::RgbaPicture scaled_;
    std::unique_ptr<Texture> texture_;
    bool texture_current_ = false;  // the texture holds the current picture, at the texture's size
};

}  // namespace corvane::app
