#pragma once
// The sample arithmetic of both audio directions: device samples to float, any channel layout to
// stereo and back, linear resampling that carries its state across buffers, and float to the device's
// output format.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "media/audio/sample_format.hpp"

namespace corvane::media {

inline constexpr std::uint32_t AUDIO_SAMPLE_RATE = 48000;

// Interleaved samples of `format` (native byte order) as 32-bit floats; only the supported formats
// convert, any other gives nothing.
std::vector<float> samples_to_float(std::span<const std::byte> data, SampleFormat format);

// Interleaved frames of `channels` channels to interleaved stereo: mono is doubled, stereo kept, more
// channels keep their first two; an incomplete trailing frame is dropped.
std::vector<float> to_stereo(std::span<const float> samples, std::uint16_t channels);

// Interleaved stereo to `channels` channels: mono is (left + right) × 0.5, stereo is kept, more channels
// get left, right and silence; 0 channels give nothing.
std::vector<float> stereo_to_layout(std::span<const float> stereo, std::uint16_t channels);

// Each stereo frame as `channels` (3 or more) samples: left, right, then zeros.
std::vector<float> spread_channels(std::span<const float> stereo, std::uint16_t channels);

struct ResamplerState {
    double ratio = 1.0;     // input rate / output rate
    double position = 1.0;  // of the next output frame, in input frames of the next buffer
    float last_left = 0.0f;
    float last_right = 0.0f;
};

// The state for a stream from `from_rate` to `to_rate` (a rate of 0 counts as 1).
ResamplerState make_resampler(std::uint32_t from_rate, std::uint32_t to_rate);

// Interleaved stereo at the rate the ratio leads to; the output trails the input by one frame, so a
// buffer boundary is invisible. A ratio of 1 passes the input through and leaves the state alone.
std::vector<float> resample_linear(ResamplerState& state, std::span<const float> stereo);

// One output sample in the device's format; `out` must hold sample_format_bytes(format) bytes.
// Only the supported formats are written.
void write_output_sample(float sample, SampleFormat format, std::byte* out);
// The device's silence in its format.
void write_output_silence(SampleFormat format, std::byte* out);

// The conversions written by write_output_sample, for the formats that are not float.
std::int16_t float_to_i16(float sample);
std::int32_t float_to_i32(float sample);
std::uint16_t float_to_u16(float sample);

}  // namespace corvane::media
