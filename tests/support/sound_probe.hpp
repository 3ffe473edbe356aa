#pragma once
// Plays and records sound on a PulseAudio server for tests, and finds the pitch of what was recorded.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// Plays a sine tone (stereo float at `rate`) to `sink` of `server` on its own thread until destroyed.
class TonePlayer {
public:
    TonePlayer(std::string server, std::string sink, double frequency, float level = 0.5f,
               std::uint32_t rate = 48000);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // True once the first buffer went to the server.
    bool started() const { return started_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::thread thread_;
};

// Records `seconds` of mono float at `rate` from `source` of `server` with a short buffer; empty when
// the server cannot be reached.
std::vector<float> record_sound(const std::string& server, const std::string& source, double seconds,
                                std::uint32_t rate = 48000);

double rms_level(const std::vector<float>& samples);

// The frequency between `low` and `high` Hz with the most energy (Goertzel, 1 Hz steps refined to 0.05 Hz).
double peak_frequency(const std::vector<float>& samples, double rate, double low, double high);

}  // namespace corvane::testing
