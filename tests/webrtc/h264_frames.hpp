#pragma once
#include <cstdint>
#include <vector>

namespace corvane::testing {

struct H264FrameStyle {
    int bitrate = 800000;
    // Fine static texture over a third of the picture, like text on a desktop: large IDR pictures.
    bool detailed = false;
    int keyframe_every = 0;  // frames; 0: only the first one
};

// Real H.264 access units (Annex-B) from OpenH264: a moving synthetic picture, an IDR first.
std::vector<std::vector<std::uint8_t>> encode_h264_frames(int count, int width = 320, int height = 240,
                                                          H264FrameStyle style = {});

}  // namespace corvane::testing
