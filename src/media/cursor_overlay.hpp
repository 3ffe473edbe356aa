#pragma once
// Drawing the mouse pointer into a captured picture.

#include <cstdint>
#include <optional>
#include <vector>

#include "media/bgra_frame.hpp"

namespace corvane::media {

// The system pointer's own picture: premultiplied ARGB values, row by row.
struct PointerImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t hotspot_x = 0;
    std::int32_t hotspot_y = 0;
    std::vector<std::uint32_t> argb;
};

// The pointer on the virtual desktop; without an image the built-in arrow is drawn at its position.
struct PointerState {
    bool showing = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<PointerImage> image;
};

// Draws the pointer into `frame`, whose top-left pixel is (origin_x, origin_y) on the desktop. The
// pointer's picture is clipped to a 64 × 64 box at its hotspot; the frame's alpha bytes stay.
void draw_cursor(BgraFrame& frame, std::int32_t origin_x, std::int32_t origin_y, const PointerState& pointer);

// The built-in arrow, 17 rows of 11 columns: 'X' black, '.' white, ' ' transparent.
extern const char* const builtin_arrow_rows[17];

}  // namespace corvane::media
