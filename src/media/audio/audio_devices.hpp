#pragma once
// The sound device layer as the audio threads use it: the default devices with their default stream
// configuration, and streams that deliver or ask for interleaved samples on the layer's own callback
// thread. Closing a stream (destroying it) returns only once its callback can no longer run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "media/audio/sample_format.hpp"

namespace corvane::media {

enum class AudioDataFlow { Render, Capture };

struct AudioStreamConfig {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

struct AudioDevice {
    AudioDataFlow flow = AudioDataFlow::Render;
    std::string id;             // the layer's own name for it
    AudioStreamConfig config;  // its default stream configuration
};

class AudioStream {
public:
    virtual ~AudioStream() = default;
};

// One buffer of interleaved samples in the stream's format.
using AudioInputCallback = std::function<void(std::span<const std::byte> samples)>;
// Fills the whole buffer (whole frames) with interleaved samples in the stream's format.
using AudioOutputCallback = std::function<void(std::span<std::byte> buffer)>;

class AudioDeviceLayer {
public:
    virtual ~AudioDeviceLayer() = default;

    // None when there is no such device (also when no sound server answers); the failure is the
    // layer's text for a device whose configuration cannot be read.
    virtual Result<std::optional<AudioDevice>, std::string> default_output_device() = 0;
    virtual Result<std::optional<AudioDevice>, std::string> default_input_device() = 0;

    // An input stream on a render device records what the device plays.
    virtual Result<std::unique_ptr<AudioStream>, std::string> open_input(const AudioDevice& device,
                                                                         const AudioStreamConfig& config,
                                                                         AudioInputCallback on_samples) = 0;
    virtual Result<std::unique_ptr<AudioStream>, std::string> open_output(const AudioDevice& device,
                                                                          const AudioStreamConfig& config,
                                                                          AudioOutputCallback fill) = 0;
};

// The system's sound devices (PulseAudio on Linux).
std::shared_ptr<AudioDeviceLayer> system_audio_devices();

}  // namespace corvane::media
