/*
 * Takes received packets from the channel to the speaker. The playback thread hands each one to
 * AudioPlayer, which decodes it, updates the shared audible mark and passes the samples to
 * PlaybackFeeder; the feeder converts them and fills the ring that the device callback empties on
 * its own thread. The ring and AudioControl are the state shared between threads. Decoding and
 * marking go on even when the output failed or the sound is muted.
 */
#include "media/audio/audio_playback.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane::media {

namespace {

// Bounds how long a stop request can go unseen while no packets arrive.
constexpr auto PACKET_WAIT = std::chrono::milliseconds(200);
constexpr double AUDIBLE_RMS = 0.01;

}  // namespace

Result<std::vector<float>, AudioError> decode_packet(OpusFrameDecoder& decoder,
                                                     std::optional<std::span<const std::uint8_t>> packet) {
    // The vector's size tells the decoder how much to produce: 11520 leaves room for the longest
    // packet, while 1920 asks for exactly 960 concealed samples per channel.
    std::vector<float> samples(packet ? DECODE_CAPACITY : CONCEALMENT_SAMPLES, 0.0f);
    const int per_channel = decoder.decode(packet, samples);
    if (per_channel < 0) return fail(audio_error_text("opus_decode_float", per_channel));
    // The decoder counts per channel, so 960 becomes 1920 interleaved samples and the unused zeros
    // of the buffer are cut off.
    samples.resize(std::min(samples.size(), static_cast<std::size_t>(per_channel) * 2));
    return samples;
}

bool is_audible(std::span<const float> samples) {
    // Without this an empty decode would divide zero by zero below.
    if (samples.empty()) return false;
    double sum = 0.0;
    for (float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
    // The level is averaged over the whole span: 960 samples at 0.012 and 960 zeros give about
    // 0.0085, which is not audible.
    return std::sqrt(sum / static_cast<double>(samples.size())) > AUDIBLE_RMS;
}

OutputRingBounds output_ring_bounds(std::uint32_t rate, std::uint16_t channels) {
    if (channels == 0) return {};
    // For 48000 Hz stereo this is 96, so the ring is cut above 24000 samples, back to 7680.
    const std::size_t per_ms = static_cast<std::size_t>(rate) * channels / 1000;
    const std::size_t keep = 80 * per_ms;
    return {250 * per_ms, keep - keep % channels};
}

PlaybackFeeder::PlaybackFeeder(std::shared_ptr<AudioRing> ring, const AudioStreamConfig& device)
    : ring_(std::move(ring)),
      resampler_(make_resampler(AUDIO_SAMPLE_RATE, device.rate)),
      channels_(device.channels),
      bounds_(output_ring_bounds(device.rate, device.channels)) {}

void PlaybackFeeder::push(std::span<const float> stereo) {
    // The resampler keeps state between calls, so packets must be pushed in the order they play.
    const std::vector<float> resampled = resample_linear(resampler_, stereo);
    const std::vector<float> laid_out = stereo_to_layout(resampled, channels_);
    ring_->append_trimmed(laid_out, bounds_.trim_above, bounds_.keep);
}

void fill_output_buffer(AudioRing& ring, std::span<std::byte> buffer, SampleFormat format) {
    const std::size_t width = sample_format_bytes(format);
    std::byte* out = buffer.data();
    // Both callbacks advance the same write position, so silence starts right after the last
    // queued sample. They run under the ring's lock and hold up push meanwhile, so they must stay
    // short and never call the ring.
    ring.drain(
        buffer.size() / width,
        [&](float sample) {
            write_output_sample(sample, format, out);
            out += width;
        },
        [&] {
            write_output_silence(format, out);
            out += width;
        });
}

AudioPlayer::AudioPlayer(Sender<std::string> status, OpusFrameDecoder decoder, std::shared_ptr<AudioControl> control,
                         AudioEnvironment environment)
    : status_(std::move(status)),
      decoder_(std::move(decoder)),
      control_(std::move(control)),
      environment_(std::move(environment)) {}

AudioPlayer::~AudioPlayer() {
    // The stream closes before the ring its callback reads goes.
    output_stream_.reset();
}

void AudioPlayer::play(const AudioPacket& packet) {
    // A failed opening is remembered, so it is reported once and not retried with every packet.
    if (!output_stream_ && !output_failed_) {
        if (auto opened = open_default_output(); !opened) {
            output_failed_ = true;
            (void)status_.try_send(audio_text::playback_failed(opened.error()));
        }
    }

    std::vector<float> samples;
    // Concealment has to run before the payload is decoded, because it continues from the
    // decoder's last state and its sound belongs in front. A failure of either decode just adds no
    // samples.
    if (packet.lost) {
        if (auto concealed = decode_packet(decoder_, std::nullopt)) samples = std::move(*concealed);
    }
    if (auto decoded = decode_packet(decoder_, packet.payload))
        samples.insert(samples.end(), decoded->begin(), decoded->end());

    // A packet heard at 1000 sets the mark to 1350; quiet packets leave it alone, so it lapses by
    // itself.
    if (is_audible(samples))
        control_->remote_audible_until.store(environment_.unix_millis() + AUDIBLE_HOLD_MS, std::memory_order_relaxed);
    // Checked only after decoding, so the decoder's state is current when the sound is switched
    // back on.
    if (!feeder_ || control_->muted.load(std::memory_order_relaxed)) return;
    feeder_->push(samples);
}

Result<void, AudioError> AudioPlayer::open_default_output() {
    auto device = environment_.devices->default_output_device();
    if (!device) return fail(AudioError::other(device.take_error()));
    if (!device->has_value()) return fail(AudioError::other(std::string(audio_text::no_speaker)));
    const AudioDevice& found = **device;
    if (found.flow != AudioDataFlow::Render) return fail(AudioError::other(std::string(audio_text::wrong_data_flow)));
    const AudioStreamConfig config = found.config;
    if (!is_supported_sample_format(config.format))
        return fail(AudioError::other(audio_text::unsupported_format(sample_format_name(config.format))));
    auto ring = std::make_shared<AudioRing>();
    // The callback holds its own share of the ring and may run before feeder_ exists; it then
    // finds the ring empty and writes silence.
    auto stream = environment_.devices->open_output(
        found, config, [ring, format = config.format](std::span<std::byte> buffer) { fill_output_buffer(*ring, buffer, format); });
    if (!stream) return fail(AudioError::other(stream.take_error()));
    output_stream_ = std::move(*stream);
    feeder_.emplace(std::move(ring), config);
    return {};
}

void audio_playback_thread(AudioPlaybackContext context) {
    // The control pointer is copied, not moved, because the loop below still reads it through
    // context.
    AudioPlayer player(std::move(context.status), std::move(context.decoder), context.control,
                       std::move(context.environment));
    const AudioControl& control = *context.control;
    while (!control.stop.load(std::memory_order_relaxed)) {
        auto packet = context.packets.recv_blocking_for(PACKET_WAIT);
        // An empty result means either a timeout or a closed channel, and only the second ends the
        // thread.
        if (packet) player.play(*packet);
        else if (context.packets.is_ended()) break;
    }
}

}  // namespace corvane::media
