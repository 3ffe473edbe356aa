#pragma once
// "corvane-audio-captura": every 20 ms one Opus packet of the computer's own sound (host) mixed with
// the microphone while it is switched on, until AudioControl.stop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "media/audio/audio_devices.hpp"
#include "media/audio/audio_environment.hpp"
#include "media/audio/audio_error.hpp"
#include "media/audio/audio_ring.hpp"
#include "media/audio/opus_codec.hpp"
#include "media/audio/sample_conversion.hpp"
#include "media/session_audio.hpp"

namespace corvane::media {

inline constexpr std::size_t CAPTURE_RING_LIMIT = 19200;  // 200 ms of 48 kHz stereo

// The work of an input stream's callback: one buffer of device samples to 48 kHz stereo float,
// appended to the ring, which keeps the newest 19200 samples.
class CaptureConverter {
public:
    CaptureConverter(std::shared_ptr<AudioRing> ring, const AudioStreamConfig& config);
    void operator()(std::span<const std::byte> samples);

private:
    std::shared_ptr<AudioRing> ring_;
    ResamplerState resampler_;
    std::uint16_t channels_;
    SampleFormat format_;
};

// Opens and starts an input stream in `config` whose samples reach `ring`. A format other than I16,
// I32, U16 and F32 fails before any stream is built.
Result<std::unique_ptr<AudioStream>, AudioError> open_input_stream(AudioDeviceLayer& devices, const AudioDevice& device,
                                                                   const AudioStreamConfig& config,
                                                                   std::shared_ptr<AudioRing> ring);

// Adds up to 1920 samples from the front of the ring, each times `gain`, into the frame.
void mix_from_ring(AudioRing& ring, std::span<float> frame, float gain);

// Gain of the computer's own sound: 0 while the other side is heard (now below the mark), else 1.
float system_sound_gain(std::uint64_t now_unix_ms, std::uint64_t remote_audible_until);

// One frame of 1920 samples: the system sound at `system_gain`, plus the microphone when there is
// one, clamped to -1 … 1.
std::vector<float> mix_capture_frame(AudioRing& system_sound, AudioRing* microphone, float system_gain);

struct AudioCaptureContext {
    Sender<std::string> status;
    std::vector<std::uint8_t> output;  // OPUS_MAX_PACKET_BYTES
    OpusFrameEncoder encoder;
    std::shared_ptr<AudioControl> control;
    AudioPacketSink sink;
    bool system_sound = false;
    AudioEnvironment environment;
};

// The body of "corvane-audio-captura"; returns once AudioControl.stop is seen.
void audio_capture_thread(AudioCaptureContext context);

}  // namespace corvane::media
