// The session's audio start and its switches, on a lone peer with fake sound devices and the session's
// hand-moved clock pacing the audio threads.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include <boost/asio/post.hpp>

#include "core/paths.hpp"
#include "media/fake_audio_devices.hpp"
#include "session_harness.hpp"
#include "webrtc/private_network.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

const Permissions with_audio{false, true, false, false};

// Returns the whole log as it stands now, or an empty string if it cannot be opened. Nothing here
// clears the file between tests, so a match shows only that the line was written at some point.
std::string log_text() {
    std::ifstream in(app_data_folder() / "corvane.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the order of the event log, so back() is the latest state reported and size() tells how
// often one was sent.
std::vector<session_event::AudioState> audio_states(EventLog& events) {
    std::vector<session_event::AudioState> out;
    for (const auto& e : events.seen())
        if (auto* a = session_payload<SessionEvent::AudioState>(e)) out.push_back(*a);
    return out;
}

// Waits until a thread of that name runs.
bool thread_appears(const std::string& name) {
    // The limit runs on the real clock, because the session's clock moves only when a test
    // advances it. The 0ms wait turns thread_gone into a plain poll.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (thread_gone(name, 0ms)) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// Gives each test a session whose audio runs on fake devices. Only an output device is configured
// by default, so a test that needs a working microphone must call set_input itself. Tests get
// their session from lone(), start the audio, and then advance the session's clock to let the
// audio threads make progress.
class SessionAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_private_network())
            GTEST_SKIP() << "no private network namespace (" << private_network_problem() << ")";
        devices_->set_output(media::AudioStreamConfig{48000, 2, media::SampleFormat::F32});
    }

    // The fake devices must be in place before start_session_audio runs, so they are set here. A
    // further call replaces the session, which makes references from the earlier call invalid.
    LoneSession& lone(SessionRole role) {
        session_ = std::make_unique<LoneSession>(runtime_, role, with_audio);
        session_->shared().services.audio.environment.devices = devices_;
        return *session_;
    }

    // Moves the session's clock until no audio thread is left.
    bool audio_threads_gone() {
        // The audio threads are paced by the hand-moved clock, so waiting alone would not bring
        // them to their end; each pass advances it by 10ms. The real 20s limit turns a stuck
        // thread into a failed expectation instead of a hang.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!thread_gone("corvane-audio-", 0ms)) {
            if (std::chrono::steady_clock::now() > limit) return false;
            session_->clock().advance(10ms);
            std::this_thread::yield();
        }
        return true;
    }

    Runtime runtime_{2};
    std::shared_ptr<media::testing::FakeAudioDevices> devices_ = std::make_shared<media::testing::FakeAudioDevices>();
    // Declared last so that it is destroyed first, while the runtime it was built on still exists.
    std::unique_ptr<LoneSession> session_;
};

TEST_F(SessionAudio, StartsOnceAndStopsWhenTheSessionLetsGo) {
    LoneSession& s = lone(SessionRole::Host);
    s.run(start_session_audio(s.shared(), true));
    EXPECT_TRUE(s.shared().audio_started);
    ASSERT_TRUE(s.shared().audio);
    ASSERT_TRUE(s.shared().audio_status);
    const auto states = audio_states(s.events());
    // Exactly one state is expected: speaker on, microphone off until someone switches it on.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].available);
    EXPECT_FALSE(states[0].microphone);
    EXPECT_TRUE(states[0].speaker);
    EXPECT_NE(log_text().find("áudio: iniciado (som do computador=true)"), std::string::npos);
    EXPECT_TRUE(thread_appears("corvane-audio-captura"));
    EXPECT_TRUE(thread_appears("corvane-audio-reproducao"));

    // Letting go of the audio object is what tells the threads to end; they notice it as the clock
    // moves on.
    s.shared().audio.reset();
    EXPECT_TRUE(audio_threads_gone());
    // A packet after the end finds no audio and is dropped.
    s.peer_event(RtcEvent{RtcEvent::RemoteAudio{{1, 2, 3}, false}});
}

TEST_F(SessionAudio, FailingStartsSayWhyAndLeaveNoThread) {
    // Each case breaks one step of the start through break_it; text is the reason that must appear
    // in both the notice and the log, behind their different prefixes.
    struct Case {
        const char* name;
        std::function<void(media::AudioStartServices&)> break_it;
        std::string text;
    };
    const Case cases[] = {
        {"bitrate",
         [](media::AudioStartServices& a) {
             // Runs the real settings code with a setter that always returns -1, so the expected
             // text covers both the name of the failed request and the wording for that code.
             a.create_encoder = []() -> Result<media::OpusFrameEncoder, media::AudioError> {
                 return fail(media::apply_opus_encoder_settings([](int, std::int32_t) { return -1; }).take_error());
             };
         },
         "falha no codec Opus: OPUS_SET_BITRATE_REQUEST: invalid argument"},
        {"decoder",
         [](media::AudioStartServices& a) {
             a.create_decoder = []() -> Result<media::OpusFrameDecoder, media::AudioError> {
                 return fail(media::audio_error_text("opus_decoder_create", -7));
             };
         },
         "falha no codec Opus: opus_decoder_create: memory allocation failed"},
        {"playback thread",
         [](media::AudioStartServices& a) {
             a.start_thread = [](std::string name, UniqueTask body) -> Result<void, std::string> {
                 // Only the playback thread is refused; any other thread starts for real. That
                 // lets the case prove that a half-finished start also ends the threads it already
                 // has.
                 if (name == media::AUDIO_PLAYBACK_THREAD) return fail(std::string("Resource temporarily unavailable"));
                 return start_detached_thread(std::move(name), std::move(body));
             };
         },
         "Resource temporarily unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoneSession& s = lone(SessionRole::Host);
        c.break_it(s.shared().services.audio);
        s.run(start_session_audio(s.shared(), true));
        // The started flag stays set after a failure, although neither the audio nor its status is
        // kept.
        EXPECT_TRUE(s.shared().audio_started);
        EXPECT_FALSE(s.shared().audio);
        EXPECT_FALSE(s.shared().audio_status);
        EXPECT_EQ(s.events().count(notice_is("Áudio indisponível: " + c.text)), 1u);
        const auto states = audio_states(s.events());
        ASSERT_EQ(states.size(), 1u);
        EXPECT_FALSE(states[0].available);
        EXPECT_NE(log_text().find("áudio: indisponível: " + c.text), std::string::npos);
        EXPECT_TRUE(audio_threads_gone());
    }
}

TEST_F(SessionAudio, ATrackThatCannotBeAddedIsAnErrorWithoutAudioState) {
    LoneSession& s = lone(SessionRole::Guest);
    // With the peer closed beforehand, adding the audio track fails. Unlike the failures above,
    // this gives a notice but no AudioState event at all.
    runtime_.block_on(close_rtc_peer(s.shared().peer));
    s.run(start_session_audio(s.shared(), false));
    EXPECT_TRUE(s.shared().audio_started);
    EXPECT_FALSE(s.shared().audio);
    EXPECT_EQ(s.events().count(notice_is("O áudio não pôde ser iniciado: erro WebRTC: conexão encerrada")), 1u);
    EXPECT_TRUE(audio_states(s.events()).empty());
}

TEST_F(SessionAudio, ASwitchOnAfterAFailedMicrophoneReportsItOffAgain) {
    LoneSession& s = lone(SessionRole::Guest);  // no input device
    s.run(start_session_audio(s.shared(), false));
    ASSERT_TRUE(s.shared().audio);
    SupervisionState state{s.clock().now(), s.clock().now(), false};
    const std::string failure = "O microfone não pôde ser aberto: nenhum microfone encontrado";

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        s.command(SessionCommand::SetMicrophone{true});
        // The switch is reported on at once, before the capture thread has tried to find a device;
        // the failure arrives later and takes it back.
        EXPECT_TRUE(audio_states(s.events()).back().microphone);
        // The capture thread's next iteration answers the switch.
        media::AudioControl& control = s.shared().audio->control();
        const auto limit = std::chrono::steady_clock::now() + 20s;
        // The capture thread clears this flag itself when no microphone can be opened, and it
        // needs the clock to move to get that far.
        while (control.microphone && std::chrono::steady_clock::now() < limit) {
            s.clock().advance(10ms);
            std::this_thread::yield();
        }
        ASSERT_FALSE(control.microphone);
        (void)s.run(supervision_tick(s.shared(), state));
        // The notice must come once per attempt: a count of 1 after the first pass and 2 after the
        // second.
        EXPECT_EQ(s.events().count(notice_is(failure)), static_cast<std::size_t>(attempt));
        EXPECT_FALSE(audio_states(s.events()).back().microphone);
        EXPECT_FALSE(s.shared().microphone_on);
    }
    // Two attempts but one lookup: the second switch reports the failure without searching for a
    // device again.
    EXPECT_EQ(devices_->lookups(media::AudioDataFlow::Capture), 1);
    s.shared().audio.reset();
    EXPECT_TRUE(audio_threads_gone());
}

TEST_F(SessionAudio, SwitchesReachTheThreadsAndPacketsTheSpeaker) {
    LoneSession& s = lone(SessionRole::Guest);
    devices_->set_input(media::AudioStreamConfig{48000, 1, media::SampleFormat::I16});
    s.run(start_session_audio(s.shared(), false));
    ASSERT_TRUE(s.shared().audio);
    media::AudioControl& control = s.shared().audio->control();

    s.command(SessionCommand::SetSpeaker{false});
    // The control stores the speaker switch inverted: speaker off means muted is true.
    EXPECT_TRUE(control.muted);
    EXPECT_FALSE(audio_states(s.events()).back().speaker);
    s.command(SessionCommand::SetSpeaker{true});
    EXPECT_FALSE(control.muted);
    s.command(SessionCommand::SetMicrophone{true});
    EXPECT_TRUE(control.microphone);
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!devices_->input_open(media::AudioDataFlow::Capture) && std::chrono::steady_clock::now() < limit) {
        s.clock().advance(10ms);
        std::this_thread::yield();
    }
    EXPECT_TRUE(devices_->input_open(media::AudioDataFlow::Capture));

    // A received payload reaches the playback thread, which opens the speaker for it.
    s.peer_event(RtcEvent{RtcEvent::RemoteAudio{{0xf8, 0xff, 0xfe}, true}});
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The clock is not advanced here, so the arriving packet alone must make the playback thread
    // open the speaker.
    while (devices_->opens(media::AudioDataFlow::Render) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(devices_->opens(media::AudioDataFlow::Render), 1);

    s.shared().audio.reset();
    EXPECT_TRUE(audio_threads_gone());
}

// The capture thread writes through the runtime. Each round drops the audio, then ends the runtime
// while a write waits in the runtime's queue; every other round the audio is still held when the
// runtime goes, and the thread writes again afterwards. Those writes are dropped quietly.
TEST(SessionAudioTeardown, DroppingTheAudioThenEndingTheRuntimeLeavesTheCaptureThreadQuiet) {
    if (!in_private_network()) GTEST_SKIP() << "no private network namespace (" << private_network_problem() << ")";
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // Round 0 drops the audio first, round 1 holds it past the runtime, and so on, giving 50
        // rounds of each order.
        const bool held_past_the_runtime = round % 2 == 1;
        auto clock = std::make_shared<ManualClock>();
        auto devices = std::make_shared<media::testing::FakeAudioDevices>();
        devices->set_output(media::AudioStreamConfig{48000, 2, media::SampleFormat::F32});
        auto writes = std::make_shared<std::atomic<int>>(0);

        auto runtime = std::make_unique<Runtime>(1, 1);
        RtcPeerOptions options;
        options.local_addresses = {"127.0.0.1"};
        std::optional<LocalTrack> track;
        {
            auto peer = runtime->block_on(build_rtc_peer(SessionRole::Host, {}, options));
            ASSERT_TRUE(peer);
            auto added = runtime->block_on(add_audio_track(*peer));
            ASSERT_TRUE(added);
            track = std::move(*added);
            // The peer is closed and leaves scope, while the track moved out of it lives on in the
            // sink.
            runtime->block_on(close_rtc_peer(*peer));
        }
        AudioSampleSink sink(RuntimeEntry(runtime->executor()), std::move(*track));
        media::AudioStartServices services;
        services.environment = {devices, clock, [] { return std::uint64_t{0}; }};
        auto started = media::start_audio_threads(
            [sink, writes](std::vector<std::uint8_t> packet) {
                // Counted before the sink is called, so the number also grows for writes that the
                // sink then drops.
                ++*writes;
                sink(std::move(packet));
            },
            true, services);
        ASSERT_TRUE(started);
        std::optional<media::SessionAudio> audio(std::move(started->audio));

        // The runtime's one thread is held, so that the next write waits in its queue.
        std::promise<void> release;
        boost::asio::post(runtime->executor(), [held = release.get_future().share()] { held.wait(); });
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (*writes == 0 && std::chrono::steady_clock::now() < limit) {
            // Time moves only while a timer is pending on the clock, that is, once a thread is
            // waiting for it.
            if (clock->pending_timers() > 0) clock->advance(20ms);
            std::this_thread::yield();
        }
        ASSERT_GT(*writes, 0);

        if (!held_past_the_runtime) audio.reset();
        // The order matters: stopping before the release keeps the freed thread from taking up the
        // queued write, and the release must come before the runtime is destroyed, since its
        // thread is still blocked on the future.
        runtime->io_context().stop();  // the queued write never runs
        release.set_value();
        runtime.reset();

        if (held_past_the_runtime) {
            // Three more writes must follow the end of the runtime; with 1 write before, the loop
            // runs until the count reaches 4.
            const int before = *writes;
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (*writes < before + 3 && std::chrono::steady_clock::now() < until) {
                if (clock->pending_timers() > 0) clock->advance(20ms);
                std::this_thread::yield();
            }
            EXPECT_GE(*writes, before + 3);
            audio.reset();
        }
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!thread_gone("corvane-audio-", 0ms) && std::chrono::steady_clock::now() < until) {
            if (clock->pending_timers() > 0) clock->advance(20ms);
            std::this_thread::yield();
        }
        // Threads are matched by name prefix, so one left over would be mistaken for a thread of
        // the next round; the assertion therefore ends the test here.
        ASSERT_TRUE(thread_gone("corvane-audio-", 0ms));
    }
}

}  // namespace
