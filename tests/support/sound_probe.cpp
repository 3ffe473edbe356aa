/*
 * Generates a sine tone on a background thread, captures audio with a blocking read, and measures
 * level and pitch in the captured samples. Playback and capture each open their own connection
 * through PulseAudio's simple API; the measuring functions need no server. The player's thread
 * shares two atomic flags with its owner, one to ask for the end and one to report the first
 * written block.
 */
#include "support/sound_probe.hpp"

#include <cmath>

#include <pulse/simple.h>

namespace corvane::testing {

TonePlayer::TonePlayer(std::string server, std::string sink, double frequency, float level, std::uint32_t rate) {
    thread_ = std::thread([this, server = std::move(server), sink = std::move(sink), frequency, level, rate] {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 2};
        // The target length keeps about 20 ms queued: at 48000 Hz, 8 bytes a stereo frame, that is
        // 7680 bytes. A value of -1 leaves the field to the server.
        pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec)),
                                  static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  static_cast<std::uint32_t>(-1)};
        int error = 0;
        pa_simple* out = pa_simple_new(server.c_str(), "corvane-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec,
                                       nullptr, &attributes, &error);
        // Without a connection the thread just ends, and `started_` stays false for the caller to
        // notice.
        if (out == nullptr) return;
        const std::size_t frames = rate / 100;  // 10 ms
        std::vector<float> block(2 * frames);
        std::uint64_t n = 0;
        while (!stop_) {
            // `n` runs on across blocks, so the sine keeps its phase and no click arises at a
            // block's edge.
            for (std::size_t i = 0; i < frames; ++i, ++n) {
                const float v = level * static_cast<float>(std::sin(2 * M_PI * frequency * double(n) / rate));
                block[2 * i] = block[2 * i + 1] = v;
            }
            // The write blocks while the server's buffer is full, which paces the loop; `stop_` is
            // looked at between blocks.
            if (pa_simple_write(out, block.data(), block.size() * sizeof(float), &error) < 0) break;
            started_ = true;
        }
        pa_simple_free(out);
    });
}

TonePlayer::~TonePlayer() {
    // The flag must be set before the join, or the loop would go on and the join would wait for
    // it.
    stop_ = true;
    thread_.join();
}

std::vector<float> record_sound(const std::string& server, const std::string& source, double seconds,
                                std::uint32_t rate) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
    // For recording, the fragment size sets the latency: 10 ms of mono float at 48000 Hz is 1920
    // bytes.
    pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), 0, 0, 0,
                              static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec))};
    int error = 0;
    pa_simple* in = pa_simple_new(server.c_str(), "corvane-test", PA_STREAM_RECORD, source.c_str(), "probe", &spec,
                                  nullptr, &attributes, &error);
    if (in == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    // Blocks until the whole vector is filled; a failed read gives an empty result, not a partly
    // filled one.
    const bool ok = pa_simple_read(in, samples.data(), samples.size() * sizeof(float), &error) >= 0;
    pa_simple_free(in);
    if (!ok) samples.clear();
    return samples;
}

double rms_level(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (float s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

namespace {

// Goertzel's recurrence gives the squared magnitude at one frequency in a single pass, without a
// full transform. The value is not divided by the sample count, so compare it only between
// frequencies of the same recording.
double goertzel_power(const std::vector<float>& samples, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0.0, s2 = 0.0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double strongest(const std::vector<float>& samples, double rate, double low, double high, double step) {
    double best = low;
    // Starting below zero lets the first candidate win even over silence, where the powers are 0;
    // on a tie the lower frequency stays.
    double best_power = -1.0;
    for (double f = low; f <= high; f += step) {
        const double power = goertzel_power(samples, f, rate);
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

}  // namespace

double peak_frequency(const std::vector<float>& samples, double rate, double low, double high) {
    // A tone at 440.3 Hz gives about 440 here, and the second pass then searches 439 to 441 in
    // steps of 0.05.
    const double coarse = strongest(samples, rate, low, high, 1.0);
    return strongest(samples, rate, coarse - 1.0, coarse + 1.0, 0.05);
}

}  // namespace corvane::testing
