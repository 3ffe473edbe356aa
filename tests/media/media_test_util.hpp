#pragma once
// Small helpers shared by the media tests.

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

inline I420Frame i420_of(const BgraFrame& frame) { return bgra_to_i420(frame).value(); }

}  // namespace corvane::media::testing
