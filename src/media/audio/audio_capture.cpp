#include "media/audio/audio_capture.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "core/thread_name.hpp"

#include "media/audio/frame_pacer.hpp"

namespace corvane::media {

namespace {

constexpr Duration IDLE_WAIT = std::chrono::milliseconds(50);

using Opened = Result<std::unique_ptr<AudioStream>, AudioError>;

// The default render (system sound) or capture (microphone) device, opened for recording into `ring`.
Opened open_default_input(AudioDeviceLayer& devices, AudioDataFlow flow, std::string_view none_text,
                          std::shared_ptr<AudioRing> ring) {
    auto device = flow == AudioDataFlow::Render ? devices.default_output_device() : devices.default_input_device();
    if (!device) return fail(AudioError::other(device.take_error()));
    if (!device->has_value()) return fail(AudioError::other(std::string(none_text)));
    const AudioDevice& found = **device;
    if (found.flow != flow) return fail(AudioError::other(std::string(audio_text::wrong_data_flow)));
    return open_input_stream(devices, found, found.config, std::move(ring));
}

// The microphone being opened beside the capture thread: a slow sound server then holds up neither
// the packets of the system sound nor the thread's stop. The opening thread owns what it uses; when
// the capture thread has gone meanwhile, the stream it opened closes with it.
class MicrophoneOpening {
public:
    static std::shared_ptr<MicrophoneOpening> start(std::shared_ptr<AudioDeviceLayer> devices,
                                                    std::shared_ptr<AudioRing> ring) {
        auto opening = std::make_shared<MicrophoneOpening>();
        auto open = [opening, devices = std::move(devices), ring = std::move(ring)]() mutable {
            opening->finish(open_default_input(*devices, AudioDataFlow::Capture, audio_text::no_microphone, ring));
        };
        // Without a thread of its own, it opens on the capture thread.
        UniqueTask body(open);
        if (!start_detached_thread(MICROPHONE_OPENING_THREAD, std::move(body))) open();
        return opening;
    }

    // The outcome once it is there.
    std::optional<Opened> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(outcome_, std::nullopt);
    }

    // Waits for the outcome; none when `stop` is set first.
    std::optional<Opened> wait(const std::atomic<bool>& stop) {
        std::unique_lock lock(mutex_);
        while (!outcome_ && !stop.load(std::memory_order_relaxed)) finished_.wait_for(lock, IDLE_WAIT);
        return std::exchange(outcome_, std::nullopt);
    }

private:
    static constexpr const char* MICROPHONE_OPENING_THREAD = "corvane-audio-microfone";

    void finish(Opened opened) {
        {
            std::lock_guard lock(mutex_);
            outcome_ = std::move(opened);
        }
        finished_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    std::optional<Opened> outcome_;
};

class AudioCapture {
public:
    explicit AudioCapture(AudioCaptureContext context)
        : ctx_(std::move(context)),
          control_(*ctx_.control),
          devices_(*ctx_.environment.devices),
          clock_(*ctx_.environment.clock),
          pacer_(clock_) {}

    void run() {
        if (ctx_.system_sound) {
            auto opened = open_default_input(devices_, AudioDataFlow::Render, audio_text::no_sound_device, system_ring_);
            if (opened) system_stream_ = std::move(*opened);
            else (void)ctx_.status.try_send(audio_text::system_sound_failed(opened.error()));
        }
        pacer_.restart();
        while (!control_.stop.load(std::memory_order_relaxed)) iterate();
        // Streams close before their rings go, so no callback writes into a ring being released.
        microphone_stream_.reset();
        system_stream_.reset();
    }

private:
    void switch_microphone() {
        if (control_.microphone.load(std::memory_order_relaxed) && !microphone_stream_ && !microphone_opening_) {
            if (microphone_failure_) {
                // The device is not tried again; the switch-on is answered with the same failure.
                refuse_microphone(*microphone_failure_);
                return;
            }
            microphone_opening_ = MicrophoneOpening::start(ctx_.environment.devices, microphone_ring_);
        }
        if (microphone_opening_) take_opened_microphone();
        if (!control_.microphone.load(std::memory_order_relaxed) && microphone_stream_) {
            microphone_stream_.reset();
            microphone_ring_->clear();
        }
    }

    void take_opened_microphone() {
        // While the system sound flows the thread goes on with it; otherwise there is nothing to send
        // and it waits for the microphone, still watching for the stop.
        auto opened = system_stream_ ? microphone_opening_->take() : microphone_opening_->wait(control_.stop);
        if (!opened) return;
        microphone_opening_.reset();
        if (*opened) {
            microphone_stream_ = std::move(**opened);
        } else {
            microphone_failure_ = opened->take_error();
            refuse_microphone(*microphone_failure_);
        }
    }

    void refuse_microphone(const AudioError& error) {
        control_.microphone.store(false, std::memory_order_relaxed);
        (void)ctx_.status.try_send(audio_text::microphone_failed(error));
    }

    void iterate() {
        switch_microphone();
        if (!system_stream_ && !microphone_stream_) {
            clock_.sleep_until_blocking(clock_.now() + IDLE_WAIT);
            pacer_.restart();
            return;
        }
        pacer_.wait_next_tick();
        // A session that let go meanwhile gets no more packets: its track may be gone with it.
        if (control_.stop.load(std::memory_order_relaxed)) return;

        const float gain = system_sound_gain(ctx_.environment.unix_millis(),
                                             control_.remote_audible_until.load(std::memory_order_relaxed));
        const std::vector<float> frame =
            mix_capture_frame(*system_ring_, microphone_stream_ ? microphone_ring_.get() : nullptr, gain);
        const int length = ctx_.encoder.encode(frame, ctx_.output);
        if (length < 0) return;
        ctx_.sink(std::vector<std::uint8_t>(ctx_.output.begin(), ctx_.output.begin() + length));
    }

    AudioCaptureContext ctx_;
    AudioControl& control_;
    AudioDeviceLayer& devices_;
    Clock& clock_;
    FramePacer pacer_;
    std::shared_ptr<AudioRing> system_ring_ = std::make_shared<AudioRing>();
    std::shared_ptr<AudioRing> microphone_ring_ = std::make_shared<AudioRing>();
    std::unique_ptr<AudioStream> system_stream_;
    std::unique_ptr<AudioStream> microphone_stream_;
    std::shared_ptr<MicrophoneOpening> microphone_opening_;
    std::optional<AudioError> microphone_failure_;
};

}  // namespace

CaptureConverter::CaptureConverter(std::shared_ptr<AudioRing> ring, const AudioStreamConfig& config)
    : ring_(std::move(ring)),
      resampler_(make_resampler(config.rate, AUDIO_SAMPLE_RATE)),
      channels_(config.channels),
      format_(config.format) {}

void CaptureConverter::operator()(std::span<const std::byte> samples) {
    const std::vector<float> converted = samples_to_float(samples, format_);
    const std::vector<float> stereo = to_stereo(converted, channels_);
    const std::vector<float> resampled = resample_linear(resampler_, stereo);
    ring_->append_capped(resampled, CAPTURE_RING_LIMIT);
}

Result<std::unique_ptr<AudioStream>, AudioError> open_input_stream(AudioDeviceLayer& devices, const AudioDevice& device,
                                                                   const AudioStreamConfig& config,
                                                                   std::shared_ptr<AudioRing> ring) {
    if (!is_supported_sample_format(config.format))
        return fail(AudioError::other(audio_text::unsupported_format(sample_format_name(config.format))));
    auto converter = std::make_shared<CaptureConverter>(std::move(ring), config);
    auto stream = devices.open_input(device, config,
                                     [converter](std::span<const std::byte> samples) { (*converter)(samples); });
    if (!stream) return fail(AudioError::other(stream.take_error()));
    return std::move(*stream);
}

void mix_from_ring(AudioRing& ring, std::span<float> frame, float gain) {
    ring.mix_into(frame.first(std::min(frame.size(), OPUS_FRAME_SAMPLES)), gain);
}

float system_sound_gain(std::uint64_t now_unix_ms, std::uint64_t remote_audible_until) {
    return now_unix_ms < remote_audible_until ? 0.0f : 1.0f;
}

std::vector<float> mix_capture_frame(AudioRing& system_sound, AudioRing* microphone, float system_gain) {
    std::vector<float> frame(OPUS_FRAME_SAMPLES, 0.0f);
    mix_from_ring(system_sound, frame, system_gain);
    if (microphone != nullptr) mix_from_ring(*microphone, frame, 1.0f);
    for (float& sample : frame) sample = std::clamp(sample, -1.0f, 1.0f);
    return frame;
}

void audio_capture_thread(AudioCaptureContext context) { AudioCapture(std::move(context)).run(); }

}  // namespace corvane::media
