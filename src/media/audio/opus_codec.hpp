#pragma once
// The session's Opus encoder and decoder: 48000 Hz stereo, 20 ms frames of 32-bit float samples.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/result.hpp"
#include "media/audio/audio_error.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace corvane::media {

inline constexpr int OPUS_FRAME_SAMPLES_PER_CHANNEL = 960;
inline constexpr std::size_t OPUS_FRAME_SAMPLES = 1920;  // interleaved stereo
inline constexpr std::size_t OPUS_MAX_PACKET_BYTES = 1500;

struct OpusEncoderSetting {
    int request;
    const char* name;
    std::int32_t value;
};

// Applied in this order after the encoder is created.
inline constexpr std::array<OpusEncoderSetting, 4> opus_encoder_settings{{
    {4002, "OPUS_SET_BITRATE_REQUEST", 96000},
    {4012, "OPUS_SET_INBAND_FEC_REQUEST", 1},
    {4014, "OPUS_SET_PACKET_LOSS_PERC_REQUEST", 5},
    {4016, "OPUS_SET_DTX_REQUEST", 1},
}};

// Applies the settings in order through `control` (which returns the library's code); the first that
// fails ends it with its request's name and the library's text.
Result<void, AudioError> apply_opus_encoder_settings(const std::function<int(int request, std::int32_t value)>& control);

struct OpusEncoderRelease {
    void operator()(OpusEncoder* encoder) const;
};
struct OpusDecoderRelease {
    void operator()(OpusDecoder* decoder) const;
};

class OpusFrameEncoder {
public:
    // For general audio, with the settings above applied.
    static Result<OpusFrameEncoder, AudioError> create();

    // One frame of 1920 interleaved samples into at most out.size() bytes: the packet's length, or a
    // negative Opus error code.
    int encode(std::span<const float> frame, std::span<std::uint8_t> out);

private:
    explicit OpusFrameEncoder(OpusEncoder* encoder) : encoder_(encoder) {}
    std::unique_ptr<OpusEncoder, OpusEncoderRelease> encoder_;
};

class OpusFrameDecoder {
public:
    static Result<OpusFrameDecoder, AudioError> create();

    std::uint16_t channels() const { return 2; }

    // Decodes one packet into `out` (none: the library's loss concealment for out.size() / channels
    // samples per channel), without in-band FEC. Samples per channel, or a negative Opus error code.
    int decode(std::optional<std::span<const std::uint8_t>> packet, std::span<float> out);

private:
    explicit OpusFrameDecoder(OpusDecoder* decoder) : decoder_(decoder) {}
    std::unique_ptr<OpusDecoder, OpusDecoderRelease> decoder_;
};

}  // namespace corvane::media
