// The capture and playback threads and the start of both, against a fake sound device layer and a
// clock the test moves by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "core/thread_name.hpp"
#include "fake_audio_devices.hpp"
#include "media/audio/audio_capture.hpp"
#include "media/audio/audio_playback.hpp"
#include "media/audio/audio_start.hpp"

namespace corvane::media {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioDevices;

// Waits (on the real clock, generously) for a condition another thread brings about.
bool eventually(const std::function<bool()>& condition) {
    // The condition runs over and over on the calling thread, so a caller may pass one with a side
    // effect, such as moving the fake clock a step. The 20 s just bound a hang: a condition that
    // does not come true gives false instead of blocking the test run.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// `at` is the fake time at which the write began, because it is read before on_packet may move the
// clock.
struct SentPacket {
    Instant at;
    std::vector<std::uint8_t> bytes;
};

// Gives interleaved stereo with the same 440 Hz sine on both channels, so 960 frames (20 ms at 48
// kHz) become 1920 floats. `offset` counts the frames already produced: passing block * 960 keeps
// the phase running across blocks, where a restart at 0 would put a jump at the seams.
std::vector<float> tone(std::size_t frames, float level, std::size_t offset = 0) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = level * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(offset + i) / 48000.0));
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

// "corvane-audio-captura" on a fake clock and fake devices; its packets are kept with the fake time
// they were written at.
class CaptureRig {
public:
    // A stereo float output and a mono 16-bit microphone are the defaults; a test that needs other
    // devices replaces them before start().
    CaptureRig() {
        devices->set_output(AudioStreamConfig{48000, 2, SampleFormat::F32});
        devices->set_input(AudioStreamConfig{48000, 1, SampleFormat::I16});
    }
    // A failed ASSERT leaves a test early, so the join belongs here: destroying a std::thread that
    // is still joinable ends the whole program.
    ~CaptureRig() { stop(); }

    // Builds the context, hands it to a new thread and returns once that thread sleeps on the fake
    // clock or has ended. Nothing here moves the fake time, so a test can take its zero point just
    // before the call.
    void start(bool system_sound) {
        auto [status_tx, status_rx] = make_unbounded_channel<std::string>();
        status = std::move(status_rx);
        AudioCaptureContext context{status_tx,
                                    std::vector<std::uint8_t>(OPUS_MAX_PACKET_BYTES),
                                    OpusFrameEncoder::create().value(),
                                    control,
                                    [this](std::vector<std::uint8_t> packet) {
                                        // The write runs on the capture thread while sent() copies
                                        // the same vector on the test thread.
                                        std::lock_guard lock(mutex);
                                        packets.push_back({clock.now(), std::move(packet)});
                                        // Called with the mutex held, so on_packet must not call
                                        // sent(): one thread cannot lock a std::mutex twice. The
                                        // count includes the packet just stored.
                                        if (on_packet) on_packet(packets.size());
                                    },
                                    system_sound,
                                    {devices, shared_clock, [this] { return wall_ms.load(); }}};
        // The lambda is mutable because the context is moved into it and then moved on into the
        // thread function. `done` is set after that function returns, which lets the waits end
        // when no timer will be set any more.
        thread = std::thread([context = std::move(context), this]() mutable {
            audio_capture_thread(std::move(context));
            done = true;
        });
        parked();
    }

    // Waits until the thread sleeps on the clock again.
    void parked() { ASSERT_TRUE(eventually([&] { return clock.pending_timers() > 0 || done; })); }

    // Moves the fake clock in 1 ms steps, letting the thread through whenever it wakes.
    void run_for(Duration span) {
        // Steps of 1 ms wake the thread at its own deadlines instead of late by the size of one
        // big jump. on_packet may move the clock too, and then the loop ends somewhat past `end`.
        const Instant end = clock.now() + span;
        while (clock.now() < end) {
            clock.advance(1ms);
            parked();
        }
    }

    // Moves the fake clock as run_for does until `condition` holds (the microphone opens beside the
    // thread while the system sound flows, so its outcome comes at a tick of its own).
    void run_until(const std::function<bool()>& condition) {
        // Each failed try moves the fake clock by 1 ms, so the limit is the real time of
        // eventually(), not a span of fake time.
        ASSERT_TRUE(eventually([&] {
            if (condition()) return true;
            clock.advance(1ms);
            parked();
            return false;
        }));
    }

    // Does nothing when no thread was started or it was already joined.
    void stop() {
        if (!thread.joinable()) return;
        // A thread asleep on the fake clock sees the flag only after it wakes, so the clock is
        // pushed on in 10 ms steps until the thread function has returned.
        control->stop = true;
        while (!done) {
            clock.advance(10ms);
            ASSERT_TRUE(eventually([&] { return clock.pending_timers() > 0 || done; }));
        }
        thread.join();
    }

    // Returns a copy, so a test can look at it while the thread goes on sending.
    std::vector<SentPacket> sent() {
        std::lock_guard lock(mutex);
        return packets;
    }
    // The status texts sent since the last call.
    std::vector<std::string> texts() {
        // Draining the channel first and then swapping in an empty list hands out each text once.
        take_texts();
        return std::exchange(unread_texts, {});
    }
    // Counts without consuming: run_until can wait for a text here and texts() still returns it.
    std::size_t texts_waiting() {
        take_texts();
        return unread_texts.size();
    }

    std::shared_ptr<ManualClock> shared_clock = std::make_shared<ManualClock>();
    // Refers to the object held by shared_clock and must stay declared after it, since members are
    // initialised in declaration order.
    ManualClock& clock = *shared_clock;
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<AudioControl> control = std::make_shared<AudioControl>();
    // Atomic because the capture thread reads it while a test changes it. It stands still unless a
    // test moves it, whatever the fake clock does.
    std::atomic<std::uint64_t> wall_ms{1'700'000'000'000};
    Receiver<std::string> status;
    std::function<void(std::size_t count)> on_packet;  // runs on the capture thread, inside the write
    std::atomic<bool> done{false};

private:
    void take_texts() {
        while (auto text = status.try_recv()) unread_texts.push_back(*text);
    }

    // Guards packets; unread_texts is used on the test thread alone and needs no lock.
    std::mutex mutex;
    std::vector<SentPacket> packets;
    std::vector<std::string> unread_texts;
    std::thread thread;
};

// A pace that slept 20 ms after each write would send at 20, 45, 70 ms and so on, 40 packets in
// the second. Deadlines counted from the start give 50, at exact multiples of 20 ms.
TEST(AudioCapture, FiftyPacketsASecondOnAbsoluteDeadlines) {
    CaptureRig rig;
    // Each write takes 5 ms of the thread's time; the pace does not drift by it.
    rig.on_packet = [&](std::size_t) { rig.clock.advance(5ms); };
    const Instant start = rig.clock.now();
    rig.start(true);
    rig.run_for(1s);
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 50u);
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].at - start, (i + 1) * 20ms) << i;
    for (const auto& packet : sent) EXPECT_GT(packet.bytes.size(), 0u);  // silence is sent too
}

TEST(AudioCapture, LateTicksCatchUpWithinTheLimitAndRestartBeyondIt) {
    struct Case {
        Duration stall;
        std::vector<Duration> after;  // times of the packets after the stalled one, from the start
    };
    const Case cases[] = {
        // Stalled at 200 ms until 260 ms: three ticks are overdue by at most 100 ms and go at once.
        {60ms, {260ms, 260ms, 260ms, 280ms, 300ms}},
        // Until 500 ms: one packet, then the pace starts from there; no burst of 14 frames.
        {300ms, {500ms, 520ms, 540ms, 560ms}},
    };
    for (const auto& c : cases) {
        CaptureRig rig;
        rig.on_packet = [&](std::size_t count) {
            // The tenth packet is due at 200 ms and is stamped before this jump, so the stall
            // falls between it and the next tick.
            if (count == 10) rig.clock.advance(c.stall);
        };
        const Instant start = rig.clock.now();
        rig.start(true);
        // The extra 90 ms leave room for more ticks than the table lists: with the 60 ms stall the
        // run lasts to 350 ms, so packets at 320 and 340 ms follow the listed ones. Hence the size
        // is checked as a lower bound.
        rig.run_for(200ms + c.stall + 90ms);
        const auto sent = rig.sent();
        ASSERT_GE(sent.size(), 10u + c.after.size());
        EXPECT_EQ(sent[9].at - start, 200ms);
        for (std::size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(sent[10 + i].at - start, c.after[i]) << "stall " << c.stall.count() << ", packet " << 10 + i;
    }
}

TEST(AudioCapture, GuestSendsNothingUntilTheMicrophoneIsOn) {
    CaptureRig rig;
    rig.start(false);
    rig.run_for(500ms);
    // With the system sound off and the microphone off there is nothing to send, and the output
    // device is not even looked up.
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.devices->lookups(AudioDataFlow::Render), 0);

    rig.control->microphone = true;
    rig.run_for(50ms);  // the idle wait ends, the microphone opens, the pace starts
    EXPECT_TRUE(rig.devices->input_open(AudioDataFlow::Capture));
    rig.run_for(100ms);
    // The count covers the whole 150 ms since the switch. A pace running from the switch itself
    // would give seven packets (20 to 140 ms); five show that it starts after the idle wait.
    EXPECT_EQ(rig.sent().size(), 5u);
}

// Decodes every packet and gives the root-mean-square level of each.
std::vector<double> levels(const std::vector<SentPacket>& packets) {
    // One decoder takes the packets in order, since Opus carries state from one packet to the
    // next.
    auto decoder = OpusFrameDecoder::create().value();
    std::vector<double> out;
    for (const auto& packet : packets) {
        auto samples = decode_packet(decoder, packet.bytes).value();
        double sum = 0;
        for (float s : samples) sum += double(s) * s;
        out.push_back(std::sqrt(sum / double(samples.size())));
    }
    return out;
}

TEST(AudioCapture, MicrophoneOffEmptiesItsRingAndOnOpensItAnew) {
    CaptureRig rig;
    rig.start(false);
    rig.control->microphone = true;
    rig.run_for(50ms);
    ASSERT_TRUE(rig.devices->input_open(AudioDataFlow::Capture));
    // 100 ms of loud samples wait in the microphone's ring.
    std::vector<std::int16_t> loud(4800);
    // About 440 Hz at an amplitude of 20000 out of 32768, an RMS level near 0.43 at the input and
    // far above the 0.02 allowed at the end.
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<std::int16_t>(20000 * std::sin(i * 0.0576));
    ASSERT_TRUE(rig.devices->deliver(AudioDataFlow::Capture, loud));

    rig.control->microphone = false;
    // The thread gets time to act on the flag, which the next line checks, before the microphone
    // is switched on again.
    rig.run_for(20ms);
    EXPECT_FALSE(rig.devices->input_open(AudioDataFlow::Capture));
    const std::size_t before = rig.sent().size();

    rig.control->microphone = true;
    rig.run_for(200ms);
    // Two opens: the stream is opened afresh, not resumed.
    EXPECT_EQ(rig.devices->opens(AudioDataFlow::Capture), 2);
    const auto sent = rig.sent();
    ASSERT_GT(sent.size(), before + 5);
    // The old samples are gone (the first packet may still carry the encoder's look-ahead).
    const auto after = levels({sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()});
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_LT(after[i], 0.02) << i;
}

TEST(AudioCapture, AFailedMicrophoneIsReportedAtEverySwitchOnAndNeverReopened) {
    CaptureRig rig;
    rig.devices->set_input(std::nullopt);
    rig.start(true);
    rig.control->microphone = true;
    rig.run_until([&] { return rig.texts_waiting() > 0; });
    // The thread itself clears the flag when the opening fails, so the switch shows the real
    // state.
    EXPECT_FALSE(rig.control->microphone);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"O microfone não pôde ser aberto: nenhum microfone encontrado"});

    rig.devices->set_input(AudioStreamConfig{48000, 2, SampleFormat::F32});  // it would open now
    // The second switch-on repeats the first outcome: the same text and a cleared flag, with the
    // lookup count still at 1 although a working device is now there.
    rig.control->microphone = true;
    rig.run_for(40ms);
    EXPECT_FALSE(rig.control->microphone);
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"O microfone não pôde ser aberto: nenhum microfone encontrado"});
    EXPECT_EQ(rig.devices->lookups(AudioDataFlow::Capture), 1);
    EXPECT_EQ(rig.devices->opens(AudioDataFlow::Capture), 0);
    EXPECT_GE(rig.sent().size(), 3u);  // the system sound goes on
}

TEST(AudioCapture, DeviceFailureTexts) {
    // `texts` lists the expected messages in order, system sound before microphone. `open_failure`
    // is the message of the fake's failing opens and appears word for word after the colon.
    struct Case {
        std::optional<AudioStreamConfig> output, input;
        std::optional<std::string> open_failure;
        std::vector<std::string> texts;
    };
    const AudioStreamConfig good{48000, 2, SampleFormat::F32};
    const Case cases[] = {
        {std::nullopt, good, {}, {"O som do computador não pôde ser capturado: nenhum dispositivo de som encontrado"}},
        {good, AudioStreamConfig{48000, 2, SampleFormat::F64}, {},
         {"O microfone não pôde ser aberto: formato de áudio não suportado: F64"}},
        {good, good, "Connection refused",
         {"O som do computador não pôde ser capturado: Connection refused",
          "O microfone não pôde ser aberto: Connection refused"}},
    };
    for (const auto& c : cases) {
        CaptureRig rig;
        rig.devices->set_output(c.output);
        rig.devices->set_input(c.input);
        if (c.open_failure) rig.devices->fail_opens(*c.open_failure);
        rig.start(true);
        rig.control->microphone = true;
        rig.run_until([&] { return rig.texts_waiting() >= c.texts.size(); });
        // Waiting for `>=` alone would miss a surplus text, so another 100 ms pass before the
        // exact comparison.
        rig.run_for(100ms);
        EXPECT_EQ(rig.texts(), c.texts);
    }
}

TEST(AudioCapture, SystemSoundIsLeftOutWhileTheOtherSideIsHeard) {
    CaptureRig rig;
    // The mark is in wall-clock time, which run_for does not move, so the first 20 blocks all fall
    // before it.
    rig.control->remote_audible_until = rig.wall_ms + 10'000;
    rig.start(true);
    // A block is 960 frames, 20 ms, delivered just before the clock moves by the same span, so
    // sound and packets keep step.
    for (int block = 0; block < 20; ++block) {
        ASSERT_TRUE(rig.devices->deliver(AudioDataFlow::Render, tone(960, 0.5f, std::size_t(block) * 960)));
        rig.run_for(20ms);
    }
    // Wall time now equals the mark exactly, and that already counts as passed.
    rig.wall_ms += 10'000;  // the mark has passed
    for (int block = 20; block < 40; ++block) {
        ASSERT_TRUE(rig.devices->deliver(AudioDataFlow::Render, tone(960, 0.5f, std::size_t(block) * 960)));
        rig.run_for(20ms);
    }
    const auto level = levels(rig.sent());
    ASSERT_GE(level.size(), 38u);
    // Packets 18 to 23 lie around the switch and are left unchecked. A sine of amplitude 0.5 has
    // an RMS level of about 0.35, so the bound of 0.2 leaves room for codec loss.
    for (std::size_t i = 0; i < 18; ++i) EXPECT_LT(level[i], 0.001) << i;
    for (std::size_t i = 24; i < level.size(); ++i) EXPECT_GT(level[i], 0.2) << i;
}

// --- playback ---------------------------------------------------------------------------------------

std::vector<std::vector<std::uint8_t>> encode_tone(int packets, float level) {
    // One encoder and a running offset make the packets one unbroken tone, which suits a decoder
    // that keeps state between packets.
    auto encoder = OpusFrameEncoder::create().value();
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buffer(OPUS_MAX_PACKET_BYTES);
    for (int i = 0; i < packets; ++i) {
        const int n = encoder.encode(tone(960, level, std::size_t(i) * 960), buffer);
        // Copies just the n bytes written, because the next packet reuses the buffer.
        out.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// There is no thread here: play() runs on the test thread, so the wall time can be a plain
// integer.
struct PlaybackRig {
    PlaybackRig() { devices->set_output(AudioStreamConfig{48000, 2, SampleFormat::F32}); }
    AudioPlayer player() {
        auto [tx, rx] = make_unbounded_channel<std::string>();
        status = std::move(rx);
        // The lambda keeps a pointer to the rig, so the rig must outlive the player and stay where
        // it is. The clock slot is null, as no fake clock takes part in these tests.
        return AudioPlayer(tx, OpusFrameDecoder::create().value(), control, {devices, nullptr, [this] { return wall_ms; }});
    }
    // Samples the output would play before falling silent.
    std::size_t queued(std::size_t look = 40000) {
        // Pulling takes the samples out of the queue, so the next call counts just what was queued
        // since. The default of 40000 exceeds the largest amount expected in these tests, 21120.
        const auto bytes = devices->pull(look * sizeof(float));
        std::size_t last = 0;
        for (std::size_t i = 0; i < bytes.size() / sizeof(float); ++i) {
            float sample;
            std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof sample);
            // The length is the position after the last non-zero sample, so zero crossings inside
            // the tone do not shorten it. Zeros at the very end can, hence the tolerance of 4
            // samples in the tests.
            if (sample != 0.0f) last = i + 1;
        }
        return last;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        while (auto text = status.try_recv()) out.push_back(*text);
        return out;
    }

    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<AudioControl> control = std::make_shared<AudioControl>();
    std::uint64_t wall_ms = 1'700'000'000'000;
    Receiver<std::string> status;
};

TEST(AudioPlayback, LostPacketsGetOneConcealmentFrameFirst) {
    PlaybackRig rig;
    auto player = rig.player();
    const auto packets = encode_tone(12, 0.5f);
    // Ten packets are 19200 samples, short of the 24000 at which a burst is cut.
    for (int i = 0; i < 10; ++i) player.play({packets[std::size_t(i)], false});
    rig.queued();  // played out
    player.play({packets[10], false});
    EXPECT_NEAR(double(rig.queued()), 1920.0, 4.0);
    player.play({packets[11], true});  // however many were missed: one frame of concealment
    // One packet of 1920 samples plus one concealment frame of the same length.
    EXPECT_NEAR(double(rig.queued()), 3840.0, 4.0);
}

TEST(AudioPlayback, AudibleMarkIsSetEvenWhenNothingPlays) {
    const auto loud = encode_tone(3, 0.5f);
    const auto quiet = encode_tone(3, 0.001f);
    // Variant 0 plays normally, 1 is muted and 2 has no output device; the mark must come out the
    // same in all three.
    for (int variant = 0; variant < 3; ++variant) {
        PlaybackRig rig;
        if (variant == 1) rig.control->muted = true;
        if (variant == 2) rig.devices->set_output(std::nullopt);
        auto player = rig.player();
        for (const auto& packet : quiet) player.play({packet, false});
        EXPECT_EQ(rig.control->remote_audible_until, 0u) << variant;
        player.play({loud[0], false});
        player.play({loud[1], false});
        // The mark lies 350 ms past the current wall time. It is the same field that makes the
        // capture thread leave the system sound out.
        EXPECT_EQ(rig.control->remote_audible_until, rig.wall_ms + 350) << variant;
        if (variant == 1) {
            EXPECT_EQ(rig.queued(), 0u);  // muted: decoded, not played
        }
    }
}

TEST(AudioPlayback, NoSpeakerIsReportedOnceAtTheFirstPacket) {
    PlaybackRig rig;
    rig.devices->set_output(std::nullopt);
    auto player = rig.player();
    EXPECT_TRUE(rig.texts().empty());
    for (const auto& packet : encode_tone(5, 0.5f)) player.play({packet, false});
    EXPECT_EQ(rig.texts(), std::vector<std::string>{"O áudio recebido não pode tocar: nenhum alto-falante encontrado"});
    // The four further packets neither look for a device again nor report again.
    EXPECT_EQ(rig.devices->lookups(AudioDataFlow::Render), 1);

    PlaybackRig odd;
    odd.devices->set_output(AudioStreamConfig{48000, 2, SampleFormat::U8});
    auto odd_player = odd.player();
    odd_player.play({encode_tone(1, 0.5f)[0], false});
    EXPECT_EQ(odd.texts(), std::vector<std::string>{"O áudio recebido não pode tocar: formato de áudio não suportado: U8"});
}

TEST(AudioPlayback, SpeakerOffDiscardsAndOnResumes) {
    PlaybackRig rig;
    auto player = rig.player();
    const auto packets = encode_tone(6, 0.5f);
    player.play({packets[0], false});
    rig.control->muted = true;
    player.play({packets[1], false});
    player.play({packets[2], false});
    EXPECT_NEAR(double(rig.queued()), 1920.0, 4.0);  // only what came before
    rig.control->muted = false;
    player.play({packets[3], false});
    // Packets 1 and 2 were dropped, not held back: after the unmute there are just the 1920
    // samples of packet 3.
    EXPECT_NEAR(double(rig.queued()), 1920.0, 4.0);
}

TEST(AudioPlayback, ABurstIsCutToTheNewest80Milliseconds) {
    PlaybackRig rig;
    auto player = rig.player();
    // Twelve packets are 23040 samples and pass. The thirteenth makes 24960, and the queue is cut
    // to 7680, which is 80 ms of stereo at 48 kHz. The last seven bring it to 21120, under the
    // limit, so no second cut follows.
    for (const auto& packet : encode_tone(20, 0.5f)) player.play({packet, false});
    // 13 packets pass 24000 samples and leave 7680; seven more follow.
    EXPECT_NEAR(double(rig.queued()), 7680.0 + 7 * 1920.0, 4.0);
}

// --- start ---------------------------------------------------------------------------------------------

// Starts the threads the start asks for with the real thread start, noting the names the threads
// carry and when each has ended.
struct ThreadRecorder {
    // The names asked for and not refused, in order of the calls; all_end compares their number
    // with `finished`.
    std::vector<std::string> names;
    std::optional<std::string> refuse;  // the name of the thread that cannot be created
    // Held by shared pointer and captured by the thread's lambda, so a detached thread can still
    // write to it after the recorder is gone.
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> names;
        int finished = 0;
    };
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    Result<void, std::string> start(std::string name, UniqueTask body) {
        // Refused before the name is noted, so a refused thread counts neither as started nor as
        // one to wait for.
        if (refuse && *refuse == name) return fail(std::string("Resource temporarily unavailable"));
        names.push_back(name);
        return start_detached_thread(name, [seen = seen, body = std::move(body)]() mutable {
            {
                // This lock ends with its block; holding it during body() would block all_end and
                // names_seen for as long as the thread runs.
                std::lock_guard lock(seen->mutex);
                seen->names.push_back(current_thread_name());
            }
            body();
            std::lock_guard lock(seen->mutex);
            ++seen->finished;
        });
    }

    // Every started thread ends; the fake clock is moved so that a sleeping one wakes.
    bool all_end(ManualClock& clock) {
        return eventually([&] {
            if (clock.pending_timers() > 0) clock.advance(10ms);
            std::lock_guard lock(seen->mutex);
            return seen->finished == static_cast<int>(names.size());
        });
    }

    std::vector<std::string> names_seen() {
        std::lock_guard lock(seen->mutex);
        auto out = seen->names;
        // The threads note their names in no fixed order, so the list is sorted before it is
        // compared.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(AudioStart, FailingStepsLeaveNoThreadRunning) {
    // `started` reflects the order of the steps: encoder, capture thread, decoder, playback
    // thread. A failure from the decoder on finds the capture thread already running, and it has
    // to end although the caller gets no audio handle to drop.
    struct Case {
        const char* name;
        bool encoder_fails, decoder_fails;
        std::optional<std::string> refuse;
        std::string text;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {"encoder", true, false, {}, "falha no codec Opus: OPUS_SET_BITRATE_REQUEST: invalid argument", {}},
        {"capture thread", false, false, "corvane-audio-captura", "Resource temporarily unavailable", {}},
        {"decoder", false, true, {}, "falha no codec Opus: opus_decoder_create: memory allocation failed",
         {"corvane-audio-captura"}},
        {"playback thread", false, false, "corvane-audio-reproducao", "Resource temporarily unavailable",
         {"corvane-audio-captura"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared_clock = std::make_shared<ManualClock>();
        ManualClock& clock = *shared_clock;
        auto devices = std::make_shared<FakeAudioDevices>();
        devices->set_output(AudioStreamConfig{48000, 2, SampleFormat::F32});
        ThreadRecorder threads;
        threads.refuse = c.refuse;
        std::atomic<int> packets{0};
        AudioStartServices services;
        services.environment = {devices, shared_clock, [] { return std::uint64_t{0}; }};
        if (c.encoder_fails) {
            services.create_encoder = []() -> Result<OpusFrameEncoder, AudioError> {
                // Runs the real settings function with a control call that fails, so the first
                // setting it applies produces the error. In Opus, -1 is the code for a bad
                // argument.
                auto applied = apply_opus_encoder_settings([](int, std::int32_t) { return -1; });
                return fail(applied.take_error());
            };
        }
        if (c.decoder_fails)
            services.create_decoder = []() -> Result<OpusFrameDecoder, AudioError> {
                // In Opus, -7 is the code for a failed allocation, which the expected text spells
                // out.
                return fail(audio_error_text("opus_decoder_create", -7));
            };
        services.start_thread = [&](std::string name, UniqueTask body) { return threads.start(name, std::move(body)); };

        auto started = start_audio_threads([&](std::vector<std::uint8_t>) { ++packets; }, true, services);
        ASSERT_FALSE(started);
        EXPECT_EQ(format_audio_error(started.error()), c.text);
        EXPECT_EQ(threads.names, c.started);
        // Besides being the check itself, this wait keeps the threads from outliving the local
        // `packets` counter that the write lambda refers to.
        EXPECT_TRUE(threads.all_end(clock));
    }
}

TEST(AudioStart, BothThreadsRunUntilTheSessionDropsItsAudio) {
    std::shared_ptr<ManualClock> shared_clock = std::make_shared<ManualClock>();
    ManualClock& clock = *shared_clock;
    auto devices = std::make_shared<FakeAudioDevices>();
    devices->set_output(AudioStreamConfig{48000, 2, SampleFormat::F32});
    ThreadRecorder threads;
    std::atomic<int> packets{0};
    AudioStartServices services;
    services.environment = {devices, shared_clock, [] { return std::uint64_t{0}; }};
    services.start_thread = [&](std::string name, UniqueTask body) { return threads.start(name, std::move(body)); };
    auto started = start_audio_threads([&](std::vector<std::uint8_t>) { ++packets; }, true, services);
    ASSERT_TRUE(started);
    EXPECT_EQ(threads.names, (std::vector<std::string>{"corvane-audio-captura", "corvane-audio-reproducao"}));
    // The reference is still used after `started` has been moved from; the control lives on with
    // the handle that moves into `running`.
    AudioControl& control = started->audio.control();
    EXPECT_FALSE(control.microphone);
    EXPECT_FALSE(control.muted);
    EXPECT_FALSE(control.stop);
    EXPECT_EQ(control.remote_audible_until, 0u);

    ASSERT_TRUE(eventually([&] {
        if (clock.pending_timers() > 0) clock.advance(20ms);
        return packets >= 3;
    }));
    // A packet for the playback thread reaches the speaker.
    ASSERT_EQ(started->audio.packets().try_send(AudioPacket{encode_tone(1, 0.5f)[0], false}), SendStatus::Sent);
    ASSERT_TRUE(eventually([&] { return !devices->pull(64).empty(); }));

    {
        // Takes over the audio, so that the closing brace of this block drops it at a known point.
        RunningAudio running = std::move(started).value();
        running.status = Receiver<std::string>();  // texts sent from now on are dropped without error
        devices->set_input(std::nullopt);
        control.microphone = true;  // the capture thread fails to open it and reports to nobody
        ASSERT_TRUE(eventually([&] {
            if (clock.pending_timers() > 0) clock.advance(20ms);
            return !control.microphone;
        }));
    }  // the session lets go of its audio
    EXPECT_TRUE(threads.all_end(clock));
    EXPECT_EQ(threads.names_seen(), (std::vector<std::string>{"corvane-audio-captura", "corvane-audio-reproducao"}));
}

TEST(SessionAudioHandle, DroppingItStopsTheThreadsBeforeTheChannelCloses) {
    auto control = std::make_shared<AudioControl>();
    auto [tx, rx] = make_unbounded_channel<AudioPacket>();
    // The optional lets the handle be destroyed at a chosen line while the control and the
    // receiver are still there to be examined.
    std::optional<SessionAudio> audio;
    audio.emplace(std::move(tx), control);
    audio.reset();
    EXPECT_TRUE(control->stop);
    EXPECT_TRUE(rx.is_ended());
    // The handle has given up its share of the control, leaving the test's own.
    EXPECT_EQ(control.use_count(), 1);
}

}  // namespace
}  // namespace corvane::media
