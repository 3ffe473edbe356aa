/*
 * Wraps the Opus library's encoder and decoder in owning objects for stereo sound at
 * AUDIO_SAMPLE_RATE. Creation turns library codes into AudioError, while encode and decode return
 * the raw result: a count, or a negative code that the caller must check.
 */
#include "media/audio/opus_codec.hpp"

#include <opus.h>

#include "media/audio/sample_conversion.hpp"

namespace corvane::media {

Result<void, AudioError> apply_opus_encoder_settings(const std::function<int(int request, std::int32_t value)>& control) {
    // Stops at the first refused setting and names it in the error; settings already applied stay
    // in place, and create then drops the encoder.
    for (const auto& setting : opus_encoder_settings) {
        const int code = control(setting.request, setting.value);
        if (code != OPUS_OK) return fail(audio_error_text(setting.name, code));
    }
    return {};
}

void OpusEncoderRelease::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
void OpusDecoderRelease::operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }

Result<OpusFrameEncoder, AudioError> OpusFrameEncoder::create() {
    int error = OPUS_OK;
    // The raw pointer is wrapped before any check, so each failure return below also releases the
    // encoder.
    OpusFrameEncoder encoder(opus_encoder_create(static_cast<opus_int32>(AUDIO_SAMPLE_RATE), 2, OPUS_APPLICATION_AUDIO, &error));
    if (!encoder.encoder_ || error != OPUS_OK) return fail(audio_error_text("opus_encoder_create", error));
    OpusEncoder* raw = encoder.encoder_.get();
    auto applied = apply_opus_encoder_settings(
        [raw](int request, std::int32_t value) { return opus_encoder_ctl(raw, request, static_cast<opus_int32>(value)); });
    if (!applied) return fail(applied.take_error());
    return encoder;
}

int OpusFrameEncoder::encode(std::span<const float> frame, std::span<std::uint8_t> out) {
    // The library is told only the per-channel count, so a shorter frame would be read past its
    // end. Samples beyond one frame are ignored.
    if (frame.size() < OPUS_FRAME_SAMPLES) return OPUS_BAD_ARG;
    return opus_encode_float(encoder_.get(), frame.data(), OPUS_FRAME_SAMPLES_PER_CHANNEL, out.data(),
                             static_cast<opus_int32>(out.size()));
}

Result<OpusFrameDecoder, AudioError> OpusFrameDecoder::create() {
    int error = OPUS_OK;
    OpusFrameDecoder decoder(opus_decoder_create(static_cast<opus_int32>(AUDIO_SAMPLE_RATE), 2, &error));
    if (!decoder.decoder_ || error != OPUS_OK) return fail(audio_error_text("opus_decoder_create", error));
    return decoder;
}

int OpusFrameDecoder::decode(std::optional<std::span<const std::uint8_t>> packet, std::span<float> out) {
    // The library wants room per channel: 11520 floats of stereo become 5760.
    const int per_channel = static_cast<int>(out.size() / channels());
    // A null packet asks for concealment, and per_channel then sets how much sound is made up, so
    // out must be sized to the gap.
    if (!packet) return opus_decode_float(decoder_.get(), nullptr, 0, out.data(), per_channel, 0);
    return opus_decode_float(decoder_.get(), packet->data(), static_cast<opus_int32>(packet->size()), out.data(),
                             per_channel, 0);
}

}  // namespace corvane::media
