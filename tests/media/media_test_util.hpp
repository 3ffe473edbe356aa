#pragma once
// Small helpers shared by the media tests.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/access_unit.hpp"
#include "media/bgra_frame.hpp"
#include "media/h264_encoder.hpp"
#include "media/pixel_conversion.hpp"

namespace corvane::media::testing {

// The NAL unit types of an Annex-B unit, in order.
inline std::vector<int> nal_types(const AccessUnit& unit) {
    std::vector<int> types;
    const auto& d = unit.data;
    for (std::size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            types.push_back(d[i + 3] & 0x1F);
            i += 3;
        }
    }
    return types;
}

inline bool has_idr(const AccessUnit& unit) {
    for (int t : nal_types(unit))
        if (t == 5) return true;
    return false;
}

// A picture with a slowly moving gradient: successive frames differ without looking like a new scene
// (which would make the encoder code an IDR picture of its own accord).
inline BgraFrame moving_picture(std::uint32_t w, std::uint32_t h, std::uint32_t step) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &f.data[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 3 + step);
            p[1] = std::uint8_t(y * 4);
            p[2] = std::uint8_t(x + y + 2 * step);
            p[3] = 255;
        }
    return f;
}

// Noise that differs with every step, so that each picture costs the encoder much.
inline BgraFrame noise_picture(std::uint32_t w, std::uint32_t h, std::uint32_t step) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    std::uint32_t state = 2463534242u + step * 2654435761u;
    for (std::size_t i = 0; i < f.data.size(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        f.data[i] = std::uint8_t(state);
        f.data[i + 1] = std::uint8_t(state >> 8);
        f.data[i + 2] = std::uint8_t(state >> 16);
        f.data[i + 3] = 255;
    }
    return f;
}

// A still desktop: a page of text lines on a light background and, when `busy`, a photograph-like area
// of shaded noise beside it. Plain, its full picture costs the encoder about what a user's plain
// desktop does (some 230 kB as a keyframe at 1920×1080); busy, about twice that.
inline BgraFrame desktop_picture(std::uint32_t w, std::uint32_t h, bool busy) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    auto put = [&](std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
        auto* p = &f.data[(std::size_t(y) * w + x) * 4];
        p[0] = std::uint8_t(rgb), p[1] = std::uint8_t(rgb >> 8), p[2] = std::uint8_t(rgb >> 16), p[3] = 255;
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) put(x, y, busy ? 0xF4F4F4 : 0x2A5070);
    std::uint32_t state = 7;
    auto random = [&state] { return state = state * 48271u % 2147483647u; };
    const std::uint32_t page_right = std::min(w, busy ? 1100u : 1200u), page_top = busy ? 30u : 100u;
    const std::uint32_t page_bottom = std::min(h, busy ? h : 680u);
    if (!busy)
        for (std::uint32_t y = page_top; y < page_bottom; ++y)
            for (std::uint32_t x = 200; x < page_right; ++x) put(x, y, 0xFFFFFF);
    for (std::uint32_t top = page_top + 20; top + 11 < page_bottom; top += 18) {
        for (std::uint32_t at = busy ? 30 : 220; at + 80 < page_right;) {
            const std::uint32_t word = 12 + random() % 70;
            for (std::uint32_t y = top; y < top + 11; ++y)
                for (std::uint32_t x = at; x < at + word; ++x) {
                    // Busy text has noisy glyphs; plain text has the regular strokes of a font.
                    if (busy ? random() % 3 != 0 : (x * 7 + y * 3) % 5 < 3)
                        put(x, y, busy ? 0x202020 + (random() % 4) * 0x101010 : 0x202020);
                }
            at += word + 8;
        }
    }
    if (busy)
        for (std::uint32_t y = 150; y < std::min(h, 750u); ++y)
            for (std::uint32_t x = 1200; x < std::min(w, 1850u); ++x) {
                const std::uint32_t shade = (x / 4 + y / 3) & 0xFF;
                put(x, y, (shade << 16) | ((shade / 2 + random() % 48) << 8) | (255 - shade));
            }
    return f;
}

inline I420Frame i420_of(const BgraFrame& frame) { return bgra_to_i420(frame).value(); }

}  // namespace corvane::media::testing
