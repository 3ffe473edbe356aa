#include "media/audio/opus_codec.hpp"

#include <utility>

#include <opus.h>

#include "media/audio/sample_conversion.hpp"

namespace corvane::media {

Result<void, AudioError> apply_opus_encoder_settings(const std::function<int(int request, std::int32_t value)>& control) {
    for (const auto& setting : opus_encoder_settings) {
        const int code = control(setting.request, setting.value);
        if (code != OPUS_OK) return fail(audio_error_text(setting.name, code));
    }
    return {};
}

Result<OpusFrameEncoder, AudioError> OpusFrameEncoder::create() {
    int error = OPUS_OK;
    OpusEncoder* raw = opus_encoder_create(static_cast<opus_int32>(AUDIO_SAMPLE_RATE), 2, OPUS_APPLICATION_AUDIO, &error);
    if (raw == nullptr || error != OPUS_OK) {
        if (raw) opus_encoder_destroy(raw);
        return fail(audio_error_text("opus_encoder_create", error));
    }
    OpusFrameEncoder encoder(raw);
    auto applied = apply_opus_encoder_settings(
        [raw](int request, std::int32_t value) { return opus_encoder_ctl(raw, request, static_cast<opus_int32>(value)); });
    if (!applied) return fail(applied.take_error());
    return encoder;
}

OpusFrameEncoder::OpusFrameEncoder(OpusFrameEncoder&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)) {}

OpusFrameEncoder& OpusFrameEncoder::operator=(OpusFrameEncoder&& other) noexcept {
    if (this != &other) {
        if (encoder_) opus_encoder_destroy(encoder_);
        encoder_ = std::exchange(other.encoder_, nullptr);
    }
    return *this;
}

OpusFrameEncoder::~OpusFrameEncoder() {
    if (encoder_) opus_encoder_destroy(encoder_);
}

int OpusFrameEncoder::encode(std::span<const float> frame, std::span<std::uint8_t> out) {
    if (frame.size() < OPUS_FRAME_SAMPLES) return OPUS_BAD_ARG;
    return opus_encode_float(encoder_, frame.data(), OPUS_FRAME_SAMPLES_PER_CHANNEL, out.data(),
                             static_cast<opus_int32>(out.size()));
}

Result<OpusFrameDecoder, AudioError> OpusFrameDecoder::create() {
    int error = OPUS_OK;
    OpusDecoder* raw = opus_decoder_create(static_cast<opus_int32>(AUDIO_SAMPLE_RATE), 2, &error);
    if (raw == nullptr || error != OPUS_OK) {
        if (raw) opus_decoder_destroy(raw);
        return fail(audio_error_text("opus_decoder_create", error));
    }
    return OpusFrameDecoder(raw);
}

OpusFrameDecoder::OpusFrameDecoder(OpusFrameDecoder&& other) noexcept
    : decoder_(std::exchange(other.decoder_, nullptr)) {}

OpusFrameDecoder& OpusFrameDecoder::operator=(OpusFrameDecoder&& other) noexcept {
    if (this != &other) {
        if (decoder_) opus_decoder_destroy(decoder_);
        decoder_ = std::exchange(other.decoder_, nullptr);
    }
    return *this;
}

OpusFrameDecoder::~OpusFrameDecoder() {
    if (decoder_) opus_decoder_destroy(decoder_);
}

int OpusFrameDecoder::decode(std::optional<std::span<const std::uint8_t>> packet, std::span<float> out) {
    const int per_channel = static_cast<int>(out.size() / channels());
    if (!packet) return opus_decode_float(decoder_, nullptr, 0, out.data(), per_channel, 0);
    return opus_decode_float(decoder_, packet->data(), static_cast<opus_int32>(packet->size()), out.data(),
                             per_channel, 0);
}

}  // namespace corvane::media
