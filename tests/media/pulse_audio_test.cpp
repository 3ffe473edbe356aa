// The PulseAudio device layer against a private server with null devices.

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/runtime.hpp"
#include "media/audio/audio_capture.hpp"
#include "media/audio/audio_devices.hpp"
#include "media/audio/audio_playback.hpp"
#include "support/pulse_daemon.hpp"
#include "support/sound_probe.hpp"

namespace corvane::media {
namespace {

using corvane::testing::PulseDaemon;
using corvane::testing::PulseSetup;

// Collects what an input stream delivers until enough has come.
class Collector {
public:
    // The config must be the one the stream is opened with: it decides how the bytes are read, how
    // many samples make a frame and how many frames make a second.
    explicit Collector(AudioStreamConfig config) : config_(config) {}

    // The returned callback points back at this object, so the collector has to outlive the
    // stream. The tests declare it before the stream, which is therefore destroyed first.
    AudioInputCallback callback() {
        return [this](std::span<const std::byte> samples) {
            const auto floats = samples_to_float(samples, config_.format);
            std::lock_guard lock(mutex_);
            ++calls_;
            // Samples are interleaved, so stepping by the channel count keeps the first of each
            // frame: indexes 0, 2, 4 for stereo.
            for (std::size_t i = 0; i < floats.size(); i += config_.channels) left_.push_back(floats[i]);
            changed_.notify_all();
        };
    }

    // The first channel of `seconds` of what came, once it has come (empty after 20 s without it).
    std::vector<float> wait_for(double seconds) {
        std::unique_lock lock(mutex_);
        // One sample is kept per frame, so the channel count plays no part: 1.0 s at 44100 Hz
        // wants 44100 samples.
        const auto wanted = static_cast<std::size_t>(seconds * config_.rate);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return left_.size() >= wanted; });
        if (left_.size() < wanted) return {};
        // Returns the newest samples, not the first ones: with 50000 collected and 44100 wanted,
        // the oldest 5900 are left out. The lock is still held, so the callback cannot grow the
        // vector during the copy.
        return {left_.end() - static_cast<std::ptrdiff_t>(wanted), left_.end()};
    }

    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    AudioStreamConfig config_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> left_;
    int calls_ = 0;
};

// The host's capture thread (system sound on) over `devices`, its packets sent to `packets`.
AudioCaptureContext host_capture(std::shared_ptr<AudioDeviceLayer> devices, std::shared_ptr<AudioControl> control,
                                 Sender<std::string> status, Sender<std::vector<std::uint8_t>> packets,
                                 Runtime& runtime) {
    // The clock is built on the runtime's executor, so callers declare the runtime before starting
    // the capture thread. The result of sending a packet is dropped on purpose: a receiver that
    // has gone away must not disturb the capture.
    return AudioCaptureContext{
        std::move(status),
        std::vector<std::uint8_t>(OPUS_MAX_PACKET_BYTES),
        OpusFrameEncoder::create().value(),
        std::move(control),
        [tx = std::move(packets)](std::vector<std::uint8_t> packet) { (void)tx.try_send(std::move(packet)); },
        true,
        {std::move(devices), std::make_shared<SteadyClock>(runtime.executor()), system_unix_millis}};
}

TEST(PulseAudioDevices, DefaultDevicesWithTheirConfiguration) {
    struct Case {
        std::string format;
        std::uint32_t rate;
        std::uint16_t channels;
        SampleFormat expected;
    };
    // The expected format is not one-to-one with the server's: both s32le and s24le must come out
    // as I32. The rates and channel counts also vary, so a hard-coded default would fail some
    // case.
    const Case cases[] = {
        {"s16le", 48000, 2, SampleFormat::I16},
        {"float32le", 44100, 1, SampleFormat::F32},
        {"s32le", 48000, 6, SampleFormat::I32},
        {"s24le", 96000, 2, SampleFormat::I32},  // converted by the server
        {"u8", 8000, 1, SampleFormat::U8},        // reported as it is, and refused by the threads
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Each case gets its own server. Only the speaker differs between cases, so the
        // microphone's expected values further down are constants.
        PulseSetup setup;
        setup.speaker = {"spk", c.rate, c.channels, c.format};
        setup.ready_to_record = false;
        PulseDaemon daemon(setup);
        daemon.use_in_this_process();
        auto devices = system_audio_devices();

        auto output = devices->default_output_device();
        // Two layers are checked before the device is read: the query itself succeeded, and it
        // found a device.
        ASSERT_TRUE(output);
        ASSERT_TRUE(output->has_value());
        EXPECT_EQ((*output)->flow, AudioDataFlow::Render);
        EXPECT_EQ((*output)->id, "spk");
        EXPECT_EQ((*output)->config.rate, c.rate);
        EXPECT_EQ((*output)->config.channels, c.channels);
        EXPECT_EQ((*output)->config.format, c.expected);

        auto input = devices->default_input_device();
        ASSERT_TRUE(input);
        ASSERT_TRUE(input->has_value());
        EXPECT_EQ((*input)->flow, AudioDataFlow::Capture);
        // The microphone is the monitor of the null sink "micfeed": whatever a test plays into
        // that sink is what the microphone hears.
        EXPECT_EQ((*input)->id, "micfeed.monitor");
        EXPECT_EQ((*input)->config.rate, 48000u);
        EXPECT_EQ((*input)->config.format, SampleFormat::I16);
    }
}

TEST(PulseAudioDevices, NoServerMeansNoDevice) {
    corvane::testing::TempDir folder;
    // The last argument replaces a value that is already set. The variable stays set after this
    // test, so a later test in the same process has to select its own server, as the others do
    // with use_in_this_process.
    setenv("PULSE_SERVER", corvane::testing::absent_pulse_server(folder.path()).c_str(), 1);
    auto devices = system_audio_devices();
    auto output = devices->default_output_device();
    ASSERT_TRUE(output);
    // An unreachable server counts as a successful query with an empty answer, not as an error.
    EXPECT_FALSE(output->has_value());
    auto input = devices->default_input_device();
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->has_value());
}

// One server for every stream test: a 44.1 kHz stereo speaker and a 48 kHz mono float microphone.
class PulseAudioStreams : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The pointer is static because GoogleTest
    // builds a new fixture object for each test, while the server has to survive them all.
    static void SetUpTestSuite() {
        PulseSetup setup;
        setup.speaker = {"spk", 44100, 2, "s16le"};
        setup.microphone_feed = {"micfeed", 48000, 1, "float32le"};
        daemon_ = new PulseDaemon(setup);
    }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }
    // GoogleTest calls this after the fixture is constructed, so devices_ already exists here. The
    // tests rely on the layer choosing its server when it is used, not when it is created.
    void SetUp() override { daemon_->use_in_this_process(); }

    AudioDevice output() { return devices_->default_output_device().value().value(); }
    AudioDevice input() { return devices_->default_input_device().value().value(); }

    static PulseDaemon* daemon_;
    std::shared_ptr<AudioDeviceLayer> devices_ = system_audio_devices();
};

PulseDaemon* PulseAudioStreams::daemon_ = nullptr;

TEST_F(PulseAudioStreams, LoopbackRecordsWhatTheSpeakerPlays) {
    const AudioDevice speaker = output();
    EXPECT_EQ(speaker.config.rate, 44100u);
    Collector collected(speaker.config);
    // An output device is passed to open_input on purpose: that is how the sound being played is
    // captured.
    auto stream = devices_->open_input(speaker, speaker.config, collected.callback());
    ASSERT_TRUE(stream) << stream.error();
    corvane::testing::TonePlayer tone(daemon_->server(), "spk", 440.0);
    const auto recorded = collected.wait_for(1.0);
    ASSERT_FALSE(recorded.empty());
    // The tolerance is 1 % of the tone. The rate must be the one the samples were recorded at, or
    // the measured frequency shifts in proportion.
    EXPECT_NEAR(corvane::testing::peak_frequency(recorded, 44100, 100, 2000), 440.0, 4.4);
    // A peak can be found even in a very faint signal, so the level is checked as well.
    EXPECT_GT(corvane::testing::rms_level(recorded), 0.1);
}

TEST_F(PulseAudioStreams, MicrophoneRecordsItsSource) {
    const AudioDevice microphone = input();
    EXPECT_EQ(microphone.config.format, SampleFormat::F32);
    EXPECT_EQ(microphone.config.channels, 1);
    Collector collected(microphone.config);
    auto stream = devices_->open_input(microphone, microphone.config, collected.callback());
    ASSERT_TRUE(stream) << stream.error();
    corvane::testing::TonePlayer tone(daemon_->server(), "micfeed", 660.0);
    const auto recorded = collected.wait_for(1.0);
    ASSERT_FALSE(recorded.empty());
    EXPECT_NEAR(corvane::testing::peak_frequency(recorded, 48000, 100, 2000), 660.0, 6.6);

    // Once closed, its callback is not called again.
    stream.value().reset();
    // Read after the stream is released, so that calls made before the release are not held
    // against it.
    const int calls = collected.calls();
    // The tone is still playing, and this separate recording proves that the source still delivers
    // sound. It also gives a stray callback 0.2 s to show up in the count.
    EXPECT_FALSE(corvane::testing::record_sound(daemon_->server(), "micfeed.monitor", 0.2).empty());
    EXPECT_EQ(collected.calls(), calls);
}

TEST_F(PulseAudioStreams, OutputStreamPlaysOnTheSpeaker) {
    const AudioDevice speaker = output();
    auto ring = std::make_shared<AudioRing>();
    // Two seconds of a 48 kHz stereo tone at the device's rate.
    std::vector<float> stereo;
    // 96000 frames at 48 kHz are two seconds, stored as 192000 floats because both channels get
    // the same value.
    for (int i = 0; i < 96000; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0));
        stereo.push_back(v);
        stereo.push_back(v);
    }
    // The callback shares ownership of the ring. The I16 here is fixed and must match the s16le
    // speaker set up for the suite.
    auto stream = devices_->open_output(speaker, speaker.config, [ring](std::span<std::byte> buffer) {
        fill_output_buffer(*ring, buffer, SampleFormat::I16);
    });
    ASSERT_TRUE(stream) << stream.error();
    // The ring is read at the device's rate, so the tone is converted first, from 96000 frames to
    // about 88200. Played unconverted at 44100 Hz, 440 Hz would come out near 404 Hz.
    ResamplerState to_device = make_resampler(48000, speaker.config.rate);
    const auto at_device_rate = resample_linear(to_device, stereo);
    ring->append_trimmed(at_device_rate, at_device_rate.size(), at_device_rate.size());
    // Two seconds are queued and one is recorded, which leaves the recorder about a second to get
    // going.
    const auto recorded = corvane::testing::record_sound(daemon_->server(), "spk.monitor", 1.0);
    ASSERT_FALSE(recorded.empty());
    EXPECT_NEAR(corvane::testing::peak_frequency(recorded, 48000, 100, 2000), 440.0, 4.4);
    EXPECT_GT(corvane::testing::rms_level(recorded), 0.1);
}

TEST_F(PulseAudioStreams, CaptureThreadEncodesTheSpeakerAndTheMicrophone) {
    Runtime runtime(1, 1);
    auto control = std::make_shared<AudioControl>();
    control->microphone = true;
    auto [status_tx, status_rx] = make_unbounded_channel<std::string>();
    auto [packets_tx, packets_rx] = make_unbounded_channel<std::vector<std::uint8_t>>();
    AudioCaptureContext context = host_capture(devices_, control, std::move(status_tx), std::move(packets_tx), runtime);
    // The two sources get different pitches so that each can be recognised in the mixed packets.
    corvane::testing::TonePlayer speaker(daemon_->server(), "spk", 440.0, 0.3f);
    corvane::testing::TonePlayer microphone(daemon_->server(), "micfeed", 1000.0, 0.3f);
    std::thread capture([context = std::move(context)]() mutable { audio_capture_thread(std::move(context)); });

    // Opus decoding carries state from packet to packet, so one decoder takes them all in order,
    // including those whose samples are then skipped.
    auto decoder = OpusFrameDecoder::create().value();
    std::vector<float> left;
    // A hundred packets in two seconds makes 20 ms each, so the 50 that are kept give one second
    // of sound.
    for (int i = 0; i < 100; ++i) {  // two seconds of packets
        auto packet = packets_rx.recv_blocking_for(std::chrono::seconds(10));
        ASSERT_TRUE(packet);
        auto decoded = decode_packet(decoder, *packet).value();
        if (i < 50) continue;  // the second second: both sources are flowing
        for (std::size_t s = 0; s < decoded.size(); s += 2) left.push_back(decoded[s]);
    }
    control->stop = true;
    capture.join();
    // Checked after the join, when the thread can no longer report anything: neither source may
    // have failed.
    EXPECT_FALSE(status_rx.try_recv());
    // Splitting the search at 700 Hz keeps each tone out of the other's range, so both must be
    // present in the mix.
    EXPECT_NEAR(corvane::testing::peak_frequency(left, 48000, 100, 700), 440.0, 4.4);
    EXPECT_NEAR(corvane::testing::peak_frequency(left, 48000, 700, 2000), 1000.0, 10.0);
}

// A sound server that stops answering (stopped, not gone): switching the microphone on holds up
// neither the packets of the system sound nor the stop, and the microphone's failure comes within the
// answer limit with its text.
TEST(PulseAudioHungServer, TheSystemSoundFlowsAndTheMicrophoneFailsInTime) {
    // This test freezes its server, so it starts one of its own instead of sharing the suite's.
    PulseDaemon daemon;
    daemon.use_in_this_process();
    Runtime runtime(1, 1);
    auto control = std::make_shared<AudioControl>();
    auto [status_tx, status_rx] = make_unbounded_channel<std::string>();
    auto [packets_tx, packets_rx] = make_unbounded_channel<std::vector<std::uint8_t>>();
    AudioCaptureContext context =
        host_capture(system_audio_devices(), control, std::move(status_tx), std::move(packets_tx), runtime);
    std::thread capture([context = std::move(context)]() mutable { audio_capture_thread(std::move(context)); });
    // However the test ends, the thread is stopped and the server runs again.
    struct Ending {
        std::thread& capture;
        AudioControl& control;
        pid_t server;
        // Joins before the server is resumed, so the stop has to work while the server is still
        // frozen. It runs before the thread object is destroyed, which must not be joinable by
        // then, and before the daemon is torn down.
        ~Ending() {
            control.stop = true;
            capture.join();
            ::kill(server, SIGCONT);
        }
    } ending{capture, *control, daemon.pid()};
    // Ten packets show that the system sound is already flowing before the server is frozen.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(packets_rx.recv_blocking_for(std::chrono::seconds(10)));

    // SIGSTOP leaves the process and its sockets in place, so clients see no disconnection, only
    // missing answers.
    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    control->microphone = true;
    // Packets keep coming while the microphone waits for the server, until its failure is told.
    int packets_meanwhile = 0;
    std::optional<std::string> text;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!text && std::chrono::steady_clock::now() < limit) {
        // The wait paces the loop; when it runs out without a packet, the status is still polled.
        if (packets_rx.recv_blocking_for(std::chrono::milliseconds(100))) ++packets_meanwhile;
        text = status_rx.try_recv();
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "O microfone não pôde ser aberto: o servidor de som não respondeu a tempo");
    // The capture thread itself must switch the flag back off after the failure.
    EXPECT_FALSE(control->microphone);
    // At 20 ms a packet, 25 packets are half a second of sound.
    EXPECT_GE(packets_meanwhile, 25);
    ASSERT_TRUE(packets_rx.recv_blocking_for(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace corvane::media
