/*
 * Wires up both audio threads and returns the handles to them. The two threads share one
 * AudioControl, through which playback's audible mark and the stop flag travel, and each gets a
 * sender for the same status channel. The caller keeps the packet sender and the status receiver.
 */
#include "media/audio/audio_start.hpp"

#include <memory>

#include "media/audio/audio_capture.hpp"
#include "media/audio/audio_playback.hpp"

namespace corvane::media {

Result<RunningAudio, AudioError> start_audio_threads(AudioPacketSink sink, bool system_sound,
                                                     AudioStartServices services) {
    auto [packets_tx, packets_rx] = make_unbounded_channel<AudioPacket>();
    auto control = std::make_shared<AudioControl>();
    auto [status_tx, status_rx] = make_unbounded_channel<std::string>();

    // Made before any thread exists, so a failure here needs no stop signal.
    auto encoder = services.create_encoder();
    if (!encoder) return fail(encoder.take_error());

    // The control pointer and status sender are copied, since the playback context needs them too;
    // the encoder and sink belong to the capture thread alone.
    AudioCaptureContext capture{status_tx,
                                std::vector<std::uint8_t>(OPUS_MAX_PACKET_BYTES, 0),
                                std::move(*encoder),
                                control,
                                std::move(sink),
                                system_sound,
                                services.environment};
    // The lambda is mutable so that the context can be moved out of it into the thread's body,
    // which then owns it.
    auto capture_started = services.start_thread(
        AUDIO_CAPTURE_THREAD, [context = std::move(capture)]() mutable { audio_capture_thread(std::move(context)); });
    if (!capture_started) return fail(AudioError::other(capture_started.take_error()));

    // From here on a failure must also end the capture thread.
    auto stop_capture = [&control] { control->stop.store(true, std::memory_order_relaxed); };

    auto decoder = services.create_decoder();
    if (!decoder) {
        // This only sets the flag and does not wait; the capture thread's own share of control
        // keeps the flag alive after this function returns.
        stop_capture();
        return fail(decoder.take_error());
    }
    AudioPlaybackContext playback{std::move(packets_rx), status_tx, std::move(*decoder), control,
                                  services.environment};
    auto playback_started = services.start_thread(
        AUDIO_PLAYBACK_THREAD, [context = std::move(playback)]() mutable { audio_playback_thread(std::move(context)); });
    if (!playback_started) {
        stop_capture();
        return fail(AudioError::other(playback_started.take_error()));
    }
    return RunningAudio{SessionAudio(std::move(packets_tx), std::move(control)), std::move(status_rx)};
}

}  // namespace corvane::media
