/*
 * Converts audio between a device's sample format and channel layout and the interleaved stereo
 * floats used in between. Device bytes go through samples_to_float and then to_stereo; the way
 * back is stereo_to_layout followed by write_output_sample for each value. resample_linear changes
 * the rate of stereo buffers and is the one step with memory: its ResamplerState must come from
 * make_resampler and be passed, with the buffers in stream order, to each call for the same
 * stream. The other functions depend on their arguments alone.
 */
#include "media/audio/sample_conversion.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane::media {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

bool is_supported_sample_format(SampleFormat format) {
    return format == SampleFormat::I16 || format == SampleFormat::I32 || format == SampleFormat::U16 ||
           format == SampleFormat::F32;
}

std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    // Also for values outside the enumerators; 1 rather than 0 keeps a division by the sample size
    // defined.
    return 1;
}

namespace {

// Copies the bytes instead of casting the pointer, because a byte buffer need not be aligned for T
// and reading it through a T pointer would break the aliasing rules.
template <class T>
T load(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T, class Convert>
std::vector<float> convert_all(std::span<const std::byte> data, Convert convert) {
    // Integer division drops an incomplete trailing sample: 7 bytes of I16 give 3 samples.
    const std::size_t count = data.size() / sizeof(T);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = convert(load<T>(data.data() + i * sizeof(T)));
    return out;
}

}  // namespace

std::vector<float> samples_to_float(std::span<const std::byte> data, SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
            return convert_all<std::int16_t>(data, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
        case SampleFormat::I32:
            // A float holds 24 significant bits, so large values are rounded first: 2147483647
            // becomes 2147483648 and gives exactly 1.0.
            return convert_all<std::int32_t>(data,
                                             [](std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; });
        case SampleFormat::U16:
            // Unsigned samples are centred on 32768, so that is subtracted first: 0 gives -1.0,
            // 32768 gives 0.0.
            return convert_all<std::uint16_t>(
                data, [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; });
        case SampleFormat::F32: return convert_all<float>(data, [](float x) { return x; });
        default: return {};
    }
}

std::vector<float> to_stereo(std::span<const float> samples, std::uint16_t channels) {
    std::vector<float> out;
    if (channels == 0) return out;
    if (channels == 2) return {samples.begin(), samples.end()};
    if (channels == 1) {
        out.reserve(samples.size() * 2);
        for (float s : samples) {
            out.push_back(s);
            out.push_back(s);
        }
        return out;
    }
    // Three or more channels. With 6 channels, 13 samples make 2 frames: samples 0, 1, 6 and 7 are
    // kept and the 13th is dropped.
    const std::size_t frames = samples.size() / channels;
    out.reserve(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        out.push_back(samples[f * channels]);
        out.push_back(samples[f * channels + 1]);
    }
    return out;
}

std::vector<float> spread_channels(std::span<const float> stereo, std::uint16_t channels) {
    const std::size_t frames = stereo.size() / 2;
    // The zero fill is what silences the channels after the second; the loop writes only the first
    // two of each frame. With fewer than 2 channels the second write would leave its frame, so
    // stereo_to_layout handles 0, 1 and 2 itself.
    std::vector<float> out(frames * channels, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        out[f * channels] = stereo[f * 2];
        out[f * channels + 1] = stereo[f * 2 + 1];
    }
    return out;
}

std::vector<float> stereo_to_layout(std::span<const float> stereo, std::uint16_t channels) {
    switch (channels) {
        case 0: return {};
        case 1: {
            std::vector<float> out;
            out.reserve(stereo.size() / 2);
            // Testing i + 1 keeps an unpaired last sample from being read as a frame.
            for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) out.push_back((stereo[i] + stereo[i + 1]) * 0.5f);
            return out;
        }
        case 2: return {stereo.begin(), stereo.end()};
        default: return spread_channels(stereo, channels);
    }
}

ResamplerState make_resampler(std::uint32_t from_rate, std::uint32_t to_rate) {
    // A zero input rate would make the ratio 0, and the loop in resample_linear would never
    // advance; a zero output rate would divide by zero.
    const double from = from_rate == 0 ? 1.0 : from_rate;
    const double to = to_rate == 0 ? 1.0 : to_rate;
    return ResamplerState{from / to, 1.0, 0.0f, 0.0f};
}

// Walks position p through the buffer in steps of the ratio, mixing input frames i - 1 and i by
// the fraction of p. With ratio 0.5 and 2 frames, p = 1 gives frame 0, p = 1.5 the middle of
// frames 0 and 1, and p = 2 ends the loop, leaving position 0. The next call then starts on the
// saved last frame.
std::vector<float> resample_linear(ResamplerState& state, std::span<const float> stereo) {
    if (std::abs(state.ratio - 1.0) < std::numeric_limits<double>::epsilon()) return {stereo.begin(), stereo.end()};
    const std::size_t frames = stereo.size() / 2;
    const double frame_count = static_cast<double>(frames);
    std::vector<float> out;
    // The loop yields at most one frame more than this quotient, so the vector does not
    // reallocate.
    out.reserve(2 * static_cast<std::size_t>(std::floor(frame_count / state.ratio)) + 4);
    double p = state.position;
    while (p < frame_count) {
        const auto i = static_cast<std::size_t>(p);
        const auto w = static_cast<float>(p - static_cast<double>(i));
        // Frame -1 is the last frame of the previous buffer. A fresh state starts at position 1,
        // so its zeros are not mixed into the first output.
        const float a_left = i == 0 ? state.last_left : stereo[(i - 1) * 2];
        const float a_right = i == 0 ? state.last_right : stereo[(i - 1) * 2 + 1];
        const float b_left = stereo[i * 2];
        const float b_right = stereo[i * 2 + 1];
        out.push_back(a_left + (b_left - a_left) * w);
        out.push_back(a_right + (b_right - a_right) * w);
        p += state.ratio;
    }
    // Rebased to the start of the next buffer. It can exceed that buffer's length when the ratio
    // is large; the loop is then skipped and the remainder carried on.
    state.position = p - frame_count;
    // An empty buffer must keep the saved frame, and frames - 1 would wrap around.
    if (stereo.size() >= 2) {
        state.last_left = stereo[(frames - 1) * 2];
        state.last_right = stereo[(frames - 1) * 2 + 1];
    }
    return out;
}

std::int16_t float_to_i16(float sample) {
    const float scaled = sample * 32768.0f;
    // NaN fails both comparisons below, and casting it to an integer is undefined, so it becomes
    // silence here. Values in range are truncated towards zero; 1.0 scales to 32768 and is clamped
    // to 32767.
    if (std::isnan(scaled)) return 0;
    if (scaled <= -32768.0f) return std::numeric_limits<std::int16_t>::min();
    if (scaled >= 32767.0f) return std::numeric_limits<std::int16_t>::max();
    return static_cast<std::int16_t>(scaled);
}

std::int32_t float_to_i32(float sample) {
    // Computed in double because a float cannot represent 2147483647, which the upper clamp needs
    // to be exact.
    const double scaled = static_cast<double>(sample) * 2147483648.0;
    if (std::isnan(scaled)) return 0;
    if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(scaled);
}

std::uint16_t float_to_u16(float sample) {
    // Flipping the top bit moves the signed range onto the unsigned one: -32768 becomes 0, 0
    // becomes 32768 and 32767 becomes 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(float_to_i16(sample)) ^ 0x8000u);
}

void write_output_sample(float sample, SampleFormat format, std::byte* out) {
    switch (format) {
        case SampleFormat::F32: std::memcpy(out, &sample, sizeof sample); break;
        case SampleFormat::I16: {
            const std::int16_t v = float_to_i16(sample);
            std::memcpy(out, &v, sizeof v);
            break;
        }
        case SampleFormat::I32: {
            const std::int32_t v = float_to_i32(sample);
            std::memcpy(out, &v, sizeof v);
            break;
        }
        case SampleFormat::U16: {
            const std::uint16_t v = float_to_u16(sample);
            std::memcpy(out, &v, sizeof v);
            break;
        }
        default: break;
    }
}

// Goes through the conversion rather than clearing bytes, because U16 silence is 32768, not 0.
void write_output_silence(SampleFormat format, std::byte* out) { write_output_sample(0.0f, format, out); }

}  // namespace corvane::media
