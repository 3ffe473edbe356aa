#pragma once
// One OpenH264 encoder for pictures of one fixed size.

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/result.hpp"
#include "media/access_unit.hpp"
#include "media/codec_error.hpp"
#include "media/pixel_conversion.hpp"

namespace corvane::media {

struct H264EncoderSettings {
    std::uint32_t target_bitrate = 4000000;  // bit/s
    std::int32_t trace_level = 0;
    std::int32_t data_format = 23;  // I420
    float max_frame_rate = 30.0f;
    std::uint16_t thread_count = 0;  // the library's default
};

class H264Encoder {
public:
    H264Encoder(H264Encoder&&) noexcept;
    H264Encoder& operator=(H264Encoder&&) noexcept;
    ~H264Encoder();  // uninitialises and destroys the library's encoder

    // The next picture becomes an IDR picture; harmless before the first picture.
    void force_intra_frame();
    // Encodes one picture taken at `taken_at`; the library is set up on the first one. An empty unit
    // means the rate control skipped the picture. Its budget follows the time between pictures, so a
    // large picture delays the next ones by its own cost, however seldom pictures come.
    Result<AccessUnit, CodecError> encode(const I420Frame& picture, std::chrono::milliseconds taken_at);
    // The same for pictures that follow each other at the maximum frame rate.
    Result<AccessUnit, CodecError> encode(const I420Frame& picture);

    struct State;

private:
    friend Result<H264Encoder, CodecError> create_h264_encoder(const H264EncoderSettings& settings);
    explicit H264Encoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

Result<H264Encoder, CodecError> create_h264_encoder(const H264EncoderSettings& settings);

}  // namespace corvane::media
