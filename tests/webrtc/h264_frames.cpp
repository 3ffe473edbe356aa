/*
 * Draws synthetic pictures and encodes them with OpenH264 into Annex-B access units. One encoder
 * serves the whole call; each round repaints the same I420 buffer, encodes it and keeps the result
 * unless the encoder skipped the picture. The loop runs until enough units are kept, so more
 * pictures may be drawn than returned. A failure in the encoder throws.
 */
#include "webrtc/h264_frames.hpp"

#include <wels/codec_api.h>

#include <stdexcept>

namespace corvane::testing {

namespace {

// A bit per pixel that looks random.
bool texture_bit(std::uint32_t x, std::uint32_t y) {
    // Depends on the position alone, so the texture stands still from picture to picture; the
    // unsigned products wrap by design of the type.
    std::uint32_t h = x * 2654435761u ^ y * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return ((h ^ h >> 15) & 1) != 0;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> encode_h264_frames(int count, int width, int height, H264FrameStyle style) {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) throw std::runtime_error("OpenH264 encoder");
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamBase param{};
    param.iUsageType = SCREEN_CONTENT_REAL_TIME;
    param.iPicWidth = width;
    param.iPicHeight = height;
    param.iTargetBitrate = style.bitrate;
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = 30;
    if (encoder->Initialize(&param) != 0) throw std::runtime_error("OpenH264 initialise");

    // I420 holds a full luma plane and two chroma planes of a quarter each: 320 x 240 takes 115200
    // bytes.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width * height * 3 / 2));
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; frames.size() < static_cast<std::size_t>(count); ++n) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto& pixel = picture[static_cast<std::size_t>(y * width + x)];
                // Squares of 16 pixels that move left by 4 pixels per picture: 220 for the bright
                // ones, 30 to 69 for the dark.
                pixel = static_cast<std::uint8_t>(((x + 4 * n) / 16 + y / 16) % 2 ? 220 : 30 + (x * y + n) % 40);
                if (style.detailed && (x / 8 + y / 12) % 3 == 0)
                    pixel = texture_bit(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) ? 20 : 235;
            }
        std::fill(picture.begin() + width * height, picture.end(), static_cast<std::uint8_t>(128 + n % 8));
        SSourcePicture source{};
        source.iColorFormat = videoFormatI420;
        source.iPicWidth = width;
        source.iPicHeight = height;
        source.iStride[0] = width;
        source.iStride[1] = source.iStride[2] = width / 2;
        source.pData[0] = picture.data();
        source.pData[1] = picture.data() + width * height;
        // The last plane starts after luma and one chroma plane: 76800 + 19200 = 96000 for 320 x
        // 240.
        source.pData[2] = picture.data() + width * height * 5 / 4;
        source.uiTimeStamp = n * 33;
        // Counts kept units, not drawn pictures: with 10, units 10 and 20 are forced.
        if (style.keyframe_every > 0 && !frames.empty() && frames.size() % static_cast<std::size_t>(style.keyframe_every) == 0)
            encoder->ForceIntraFrame(true);
        SFrameBSInfo info{};
        if (encoder->EncodeFrame(&source, &info) != cmResultSuccess) throw std::runtime_error("OpenH264 encode");
        // A skipped picture adds no unit, but n still moves on, so the next try differs.
        if (info.eFrameType == videoFrameTypeSkip) continue;
        std::vector<std::uint8_t> unit;
        for (int i = 0; i < info.iLayerNum; ++i) {
            const SLayerBSInfo& layer = info.sLayerInfo[i];
            int size = 0;
            // A layer's NAL units lie one after another in its buffer, so the sum of their lengths
            // is the size to copy.
            for (int j = 0; j < layer.iNalCount; ++j) size += layer.pNalLengthInByte[j];
            unit.insert(unit.end(), layer.pBsBuf, layer.pBsBuf + size);
        }
        frames.push_back(std::move(unit));
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    return frames;
}

}  // namespace corvane::testing
