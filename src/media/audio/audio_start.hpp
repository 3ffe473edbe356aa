#pragma once
// The start of a session's audio once its local track exists: the Opus encoder and the capture
// thread, the Opus decoder and the playback thread, and the handles the session keeps.

#include <functional>
#include <string>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/thread_name.hpp"
#include "core/unique_task.hpp"
#include "media/audio/audio_environment.hpp"
#include "media/audio/audio_error.hpp"
#include "media/audio/opus_codec.hpp"
#include "media/session_audio.hpp"

namespace corvane::media {

inline constexpr const char* AUDIO_CAPTURE_THREAD = "corvane-audio-captura";
inline constexpr const char* AUDIO_PLAYBACK_THREAD = "corvane-audio-reproducao";

struct AudioStartServices {
    AudioEnvironment environment;
    std::function<Result<OpusFrameEncoder, AudioError>()> create_encoder = OpusFrameEncoder::create;
    std::function<Result<OpusFrameDecoder, AudioError>()> create_decoder = OpusFrameDecoder::create;
    std::function<Result<void, std::string>(std::string name, UniqueTask body)> start_thread = start_detached_thread;
};

struct RunningAudio {
    SessionAudio audio;
    Receiver<std::string> status;  // the threads' failure texts
};

// Creates the packet channel, the control block and the status channel, then the encoder, the capture
// thread, the decoder and the playback thread, in this order. The first failure ends the start: a
// capture thread already running is told to stop, and everything made so far is released.
Result<RunningAudio, AudioError> start_audio_threads(AudioPacketSink sink, bool system_sound,
                                                     AudioStartServices services);

}  // namespace corvane::media
