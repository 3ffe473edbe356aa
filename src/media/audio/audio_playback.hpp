#pragma once
// "corvane-audio-reproducao": decodes the other side's Opus packets (concealing lost ones), marks the
// remote audio as audible for the capture thread, and plays it on the default output device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

inline constexpr std::size_t DECODE_CAPACITY = 11520;    // 120 ms of stereo
inline constexpr std::size_t CONCEALMENT_SAMPLES = 1920;  // 20 ms of stereo
inline constexpr std::uint64_t AUDIBLE_HOLD_MS = 350;

// Stereo. With a packet: its decoded samples (2 × samples per channel); with none: 20 ms of the library's
// loss concealment. The failure names opus_decode_float.
Result<std::vector<float>, AudioError> decode_packet(OpusFrameDecoder& decoder,
                                                     std::optional<std::span<const std::uint8_t>> packet);

// True when the root-mean-square level of the samples is above 0.01.
bool is_audible(std::span<const float> samples);

// The output ring's bounds for a device: with m = rate × channels / 1000 samples per millisecond, a
// ring holding more than 250 m samples is cut to the newest 80 m, rounded down to whole frames so
// that the channels keep their places.
struct OutputRingBounds {
    std::size_t trim_above = 0;
    std::size_t keep = 0;
};
OutputRingBounds output_ring_bounds(std::uint32_t rate, std::uint16_t channels);

// Decoded 48 kHz stereo on its way to the device: resampled to the device's rate, laid out in its
// channels and queued in the output ring within its bounds.
class PlaybackFeeder {
public:
    PlaybackFeeder(std::shared_ptr<AudioRing> ring, const AudioStreamConfig& device);
    void push(std::span<const float> stereo);

private:
    std::shared_ptr<AudioRing> ring_;
    ResamplerState resampler_;
    std::uint16_t channels_;
    OutputRingBounds bounds_;
};

// The output stream's callback: the whole buffer from the front of the ring, then the format's
// silence once the ring is empty.
void fill_output_buffer(AudioRing& ring, std::span<std::byte> buffer, SampleFormat format);

// What the playback thread does with each packet: open the output on the first one, decode (with
// 20 ms of concealment first when packets were lost), set the audible mark, and queue the sound unless
// the speaker is off or there is no output.
class AudioPlayer {
public:
    AudioPlayer(Sender<std::string> status, OpusFrameDecoder decoder, std::shared_ptr<AudioControl> control,
                AudioEnvironment environment);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void play(const AudioPacket& packet);

private:
    Result<void, AudioError> open_default_output();

    Sender<std::string> status_;
    OpusFrameDecoder decoder_;
    std::shared_ptr<AudioControl> control_;
    AudioEnvironment environment_;
    std::optional<PlaybackFeeder> feeder_;
    std::unique_ptr<AudioStream> output_stream_;
    bool output_failed_ = false;
};

struct AudioPlaybackContext {
    Receiver<AudioPacket> packets;
    Sender<std::string> status;
    OpusFrameDecoder decoder;
    std::shared_ptr<AudioControl> control;
    AudioEnvironment environment;
};

// The body of "corvane-audio-reproducao"; returns on AudioControl.stop or when the packet channel ends.
void audio_playback_thread(AudioPlaybackContext context);

}  // namespace corvane::media
