#pragma once
// The audio side's error, the texts its threads report, and the texts of the device layer that the
// program itself chooses.

#include <string>
#include <string_view>

namespace corvane::media {

struct AudioError {
    enum class Kind { Codec, Other };
    Kind kind = Kind::Other;
    // Codec: the failing Opus call (or encoder request), ": " and the library's text for its code.
    // Other: the device or thread failure as it is shown.
    std::string text;

    static AudioError codec(std::string text) { return {Kind::Codec, std::move(text)}; }
    static AudioError other(std::string text) { return {Kind::Other, std::move(text)}; }
};

std::string format_audio_error(const AudioError& error);

// AudioError::Codec for the Opus call `call` that returned `code`.
AudioError audio_error_text(std::string_view call, int code);

namespace audio_text {

inline constexpr std::string_view no_sound_device = "nenhum dispositivo de som encontrado";
inline constexpr std::string_view no_microphone = "nenhum microfone encontrado";
inline constexpr std::string_view no_speaker = "nenhum alto-falante encontrado";
inline constexpr std::string_view wrong_data_flow = "o dispositivo não oferece esse tipo de fluxo de áudio";
inline constexpr std::string_view sound_server_silent = "o servidor de som não respondeu a tempo";
std::string unsupported_format(std::string_view format_name);

// What the threads send on the status channel when a device fails.
std::string system_sound_failed(const AudioError& error);
std::string microphone_failed(const AudioError& error);
std::string playback_failed(const AudioError& error);

}  // namespace audio_text

}  // namespace corvane::media
