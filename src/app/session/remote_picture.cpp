/*
 * Keeps the newest decoded picture and the texture that shows it. take_newer swaps the picture and
 * marks the texture stale; texture_for then scales if needed and uploads, or returns the texture
 * it has while picture and size are unchanged. The two meet in texture_current_, so a new picture
 * shows in the same frame only if take_newer runs first.
 */
#include "app/session/remote_picture.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/pixel_conversion.hpp"
#include "media/video_decoder.hpp"

namespace corvane::app {

bool RemotePicture::take_newer(media::LatestFrame& slot) {
    const std::uint64_t generation = slot.generation();
    if (generation == seen_generation_) return false;
    // Recorded before the take, so a slot found empty is not asked again until its generation
    // moves.
    seen_generation_ = generation;
    auto picture = slot.take();
    if (!picture) return false;
    if (picture_) slot.recycle(std::move(*picture_));
    picture_ = std::move(picture);
    texture_current_ = false;
    return true;
}

ImVec2 RemotePicture::size() const {
    if (!picture_) return ImVec2(0, 0);
    return ImVec2(static_cast<float>(picture_->width), static_cast<float>(picture_->height));
}

Texture* RemotePicture::texture_for(ImVec2 shown, TextureUploader& textures) {
    if (!picture_) return nullptr;
    const auto to_pixels = [](float side) { return static_cast<std::uint32_t>(std::max(1.0f, std::round(side))); };
    const std::uint32_t shown_width = to_pixels(shown.x), shown_height = to_pixels(shown.y);
    // 1920x1080 shown at 960x540 is scaled here; at 1280x1200 it is uploaded whole, as one side is
    // not smaller.
    const bool smaller = shown_width < picture_->width && shown_height < picture_->height;
    const int width = static_cast<int>(smaller ? shown_width : picture_->width);
    const int height = static_cast<int>(smaller ? shown_height : picture_->height);
    // The flag is true only while texture_ is set, so the dereference needs no null check.
    if (texture_current_ && texture_->width() == width && texture_->height() == height) return texture_.get();

    if (smaller) media::downscale_rgba(*picture_, shown_width, shown_height, scaled_);
    const std::vector<std::uint8_t>& pixels = smaller ? scaled_.rgba : picture_->rgba;
    if (!texture_) {
        texture_ = textures.upload_rgba("tela-remota", pixels, width, height, TextureAlpha::Opaque);
        texture_current_ = texture_ != nullptr;
    } else {
        // A failed upload keeps what the texture showed; the next frame tries again.
        texture_current_ = texture_->replace_rgba(pixels, width, height);
    }
    return texture_.get();
}

}  // namespace corvane::app
