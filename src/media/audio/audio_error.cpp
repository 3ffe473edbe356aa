/*
 * Builds the texts that reach a user: each device message puts its own opening before
 * format_audio_error, which adds the codec prefix for Kind::Codec alone.
 */
#include "media/audio/audio_error.hpp"

#include <opus.h>

namespace corvane::media {

std::string format_audio_error(const AudioError& error) {
    if (error.kind == AudioError::Kind::Codec) return "falha no codec Opus: " + error.text;
    return error.text;
}

// OPUS_BAD_ARG from opus_encoder_create gives "opus_encoder_create: invalid argument"; the codec
// prefix is left out here because format_audio_error adds it later.
AudioError audio_error_text(std::string_view call, int code) {
    return AudioError::codec(std::string(call) + ": " + opus_strerror(code));
}

namespace audio_text {

std::string unsupported_format(std::string_view format_name) {
    return "formato de áudio não suportado: " + std::string(format_name);
}

std::string system_sound_failed(const AudioError& error) {
    return "O som do computador não pôde ser capturado: " + format_audio_error(error);
}

std::string microphone_failed(const AudioError& error) {
    return "O microfone não pôde ser aberto: " + format_audio_error(error);
}

std::string playback_failed(const AudioError& error) {
    return "O áudio recebido não pode tocar: " + format_audio_error(error);
}

}  // namespace audio_text

}  // namespace corvane::media
