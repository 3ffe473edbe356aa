/*
 * Draws the mouse pointer into a captured BGRA frame. draw_cursor moves the pointer from desktop
 * to frame coordinates, rejects positions that cannot touch the frame, and then blends the
 * pointer's own image or, without a usable one, the built-in arrow. Both drawing helpers clip
 * pixel by pixel and rely on draw_cursor having checked the frame's buffer size.
 */
#include "media/cursor_overlay.hpp"

#include <cstring>

namespace corvane::media {

// X is black, a dot is white and a space leaves the frame as it is.
const char* const builtin_arrow_rows[17] = {
    "X          ", "XX         ", "X.X        ", "X..X       ", "X...X      ", "X....X     ",
    "X.....X    ", "X......X   ", "X.......X  ", "X........X ", "X.....XXXXX", "X..X..X    ",
    "X.X X..X   ", "XX  X..X   ", "X    X..X  ", "     X..X  ", "      XX   ",
};

namespace {

// Caps the drawn part of an image and serves as the margin of the early rejection in draw_cursor,
// so the two must agree.
constexpr std::int64_t box_size = 64;

void draw_image(BgraFrame& frame, std::int64_t cx, std::int64_t cy, const PointerImage& image) {
    const std::int64_t w = frame.width, h = frame.height;
    const std::int64_t rows = std::min<std::int64_t>(image.height, box_size);
    const std::int64_t cols = std::min<std::int64_t>(image.width, box_size);
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t fy = cy + i;
        if (fy < 0 || fy >= h) continue;
        for (std::int64_t j = 0; j < cols; ++j) {
            const std::int64_t fx = cx + j;
            if (fx < 0 || fx >= w) continue;
            // Steps by the full image width, not the capped cols, to stay on the right row.
            const std::uint32_t src = image.argb[static_cast<std::size_t>(i * image.width + j)];
            const std::uint32_t a = src >> 24;
            // Blending such a pixel would change nothing. Alpha 0 with a colour is kept, and its
            // colour is added to the frame.
            if (a == 0 && (src & 0xFFFFFFu) == 0) continue;
            std::uint8_t* px = &frame.data[static_cast<std::size_t>((fy * w + fx) * 4)];
            const std::uint32_t colour[3] = {src & 0xFF, (src >> 8) & 0xFF, (src >> 16) & 0xFF};
            for (int c = 0; c < 3; ++c) {
                // The colour counts as already multiplied by alpha, so only the background is
                // scaled; 127 rounds the division. Alpha 128, colour 100 over 200 gives 100 +
                // 25527 / 255 = 200.
                const std::uint32_t value = colour[c] + (px[c] * (255 - a) + 127) / 255;
                px[c] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
            }
        }
    }
}

void draw_arrow(BgraFrame& frame, std::int64_t left, std::int64_t top) {
    const std::int64_t w = frame.width, h = frame.height;
    constexpr std::uint32_t a = 255;
    for (std::int64_t r = 0; r < 17; ++r) {
        const std::int64_t fy = top + r;
        if (fy < 0 || fy >= h) continue;
        for (std::int64_t c = 0; c < 11; ++c) {
            const std::int64_t fx = left + c;
            if (fx < 0 || fx >= w) continue;
            const char cell = builtin_arrow_rows[r][c];
            if (cell == ' ') continue;
            const std::uint32_t value = cell == 'X' ? 0 : 255;
            std::uint8_t* px = &frame.data[static_cast<std::size_t>((fy * w + fx) * 4)];
            for (int k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>((value * a + px[k] * (255 - a)) / 255);
            px[3] = 255;
        }
    }
}

}  // namespace

void draw_cursor(BgraFrame& frame, std::int32_t origin_x, std::int32_t origin_y, const PointerState& pointer) {
    if (!pointer.showing) return;
    // The helpers index by width and height, so a buffer of another size would be overrun.
    if (frame.data.size() != static_cast<std::size_t>(frame.width) * frame.height * 4) return;
    // Widened to 64 bits so that the subtraction cannot overflow.
    const std::int64_t px = static_cast<std::int64_t>(pointer.x) - origin_x;
    const std::int64_t py = static_cast<std::int64_t>(pointer.y) - origin_y;
    const auto* image = pointer.image ? &*pointer.image : nullptr;
    const std::int64_t cx = px - (image ? image->hotspot_x : 0);
    const std::int64_t cy = py - (image ? image->hotspot_y : 0);
    if (cx >= frame.width || cy >= frame.height || cx + box_size < 0 || cy + box_size < 0) return;
    if (image && image->argb.size() == static_cast<std::size_t>(image->width) * image->height &&
        !image->argb.empty()) {
        draw_image(frame, cx, cy, *image);
        return;
    }
    // The arrow's tip is its top left cell, so no hotspot is subtracted.
    draw_arrow(frame, px, py);
}

}  // namespace corvane::media
