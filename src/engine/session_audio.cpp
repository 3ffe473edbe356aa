// The session's audio start: its local track, then the codecs and the two audio threads; what is left
// is the handle the session keeps and the receiver of the threads' failure texts.

#include <boost/asio/this_coro.hpp>

#include "core/log.hpp"
#include "engine/session_shared.hpp"

namespace corvane {

Task<void> start_session_audio(SessionShared& shared, bool system_sound) {
    // Audio is tried once per session, whatever happens next.
    shared.audio_started = true;

    auto track = co_await add_audio_track(shared.peer);
    if (!track) {
        post_notice(shared, fill(session_text::audio_not_started, format_rtc_error(track.error())), NoticeLevel::Error);
        co_return;
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    media::AudioPacketSink sink = AudioSampleSink(RuntimeEntry(executor), std::move(*track));

    media::AudioStartServices services = shared.services.audio;
    // The threads may outlive the session and the runtime: they own their clock.
    if (!services.environment.clock) services.environment.clock = std::make_shared<SteadyClock>(executor);
    if (!services.environment.devices) services.environment.devices = media::system_audio_devices();

    auto started = media::start_audio_threads(std::move(sink), system_sound, std::move(services));
    if (started) {
        append_log_line(std::string("áudio: iniciado (som do computador=") + (system_sound ? "true" : "false") + ")");
        media::RunningAudio running = std::move(started).value();
        shared.audio = std::move(running.audio);  // an earlier handle is dropped, which stops its threads
        shared.audio_status = std::make_shared<AudioStatusTexts>();
        shared.audio_status->texts = std::move(running.status);
    } else {
        const std::string text = media::format_audio_error(started.error());
        append_log_line("áudio: indisponível: " + text);
        post_notice(shared, fill(session_text::audio_unavailable, text), NoticeLevel::Info);
    }
    post_audio_state(shared);
}

}  // namespace corvane
