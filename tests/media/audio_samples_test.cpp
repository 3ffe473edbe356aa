// The sample arithmetic of both audio directions, without any sound device.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "fake_audio_devices.hpp"
#include "media/audio/audio_capture.hpp"
#include "media/audio/audio_playback.hpp"
#include "media/audio/opus_codec.hpp"

namespace corvane::media {
namespace {

// Checks the arithmetic that turns device samples into 48 kHz stereo frames and back into a
// device's own format, then the Opus settings, errors and codec round trip. Most tests feed small
// literal inputs to one function; the capture and playback tests run whole buffers through
// CaptureConverter or PlaybackFeeder into an AudioRing and inspect what it holds. Each test builds
// its own rings and converters, but within a test these carry state, so the order of the buffers
// matters. bytes_of and values_of translate between typed samples and the raw bytes of a device
// buffer.
template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
    // The span does not own the samples. A temporary vector passed inside the call lives until
    // that full expression ends, which is long enough for the tests here.
    return {reinterpret_cast<const std::byte*>(values.data()), values.size() * sizeof(T)};
}

TEST(AudioSamples, DeviceSamplesBecomeFloats) {
    // Signed samples are divided by the size of the negative range, so -32768 gives exactly -1
    // while 32767 stays just below 1.
    EXPECT_EQ(samples_to_float(bytes_of(std::vector<std::int16_t>{-32768, 0, 16384, 32767}), SampleFormat::I16),
              (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
    EXPECT_EQ(samples_to_float(bytes_of(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 0,
                                                                  1 << 30}),
                               SampleFormat::I32),
              (std::vector<float>{-1.0f, 0.0f, 0.5f}));
    // Unsigned samples are centred on 32768 first: (49152 - 32768) / 32768 = 0.5.
    EXPECT_EQ(samples_to_float(bytes_of(std::vector<std::uint16_t>{0, 32768, 49152}), SampleFormat::U16),
              (std::vector<float>{-1.0f, 0.0f, 0.5f}));
    // Floats pass through unclamped, even outside -1 to 1.
    EXPECT_EQ(samples_to_float(bytes_of(std::vector<float>{-2.0f, 0.25f, 3.0f}), SampleFormat::F32),
              (std::vector<float>{-2.0f, 0.25f, 3.0f}));
}

TEST(AudioSamples, UnsupportedInputFormatsFailBeforeAnyStreamIsBuilt) {
    testing::FakeAudioDevices devices;
    // The device itself reports F32; what gets refused is the format in the separate config passed
    // to open_input_stream.
    const AudioDevice microphone{AudioDataFlow::Capture, "mic", {48000, 2, SampleFormat::F32}};
    for (SampleFormat format : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U8, SampleFormat::U32,
                                SampleFormat::U64, SampleFormat::F64}) {
        auto opened = open_input_stream(devices, microphone, {48000, 2, format}, std::make_shared<AudioRing>());
        ASSERT_FALSE(opened);
        EXPECT_EQ(format_audio_error(opened.error()),
                  "formato de áudio não suportado: " + std::string(sample_format_name(format)));
    }
    // The count is still zero after all six attempts, so the format is checked before the device
    // is touched.
    EXPECT_EQ(devices.opens(AudioDataFlow::Capture), 0);
}

TEST(AudioSamples, AnyChannelLayoutToStereo) {
    struct Case {
        std::uint16_t channels;
        std::vector<float> in;
        std::vector<float> out;
    };
    // Mono is doubled into both sides, and zero channels give nothing instead of a division by
    // zero. With three channels, seven samples make two whole frames, (1, 2, 3) and (4, 5, 6),
    // which leave 1, 2, 4, 5; the seventh sample is dropped.
    const Case cases[] = {
        {0, {1, 2, 3}, {}},
        {1, {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
        {2, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {3, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 4, 5}},
        // Six channels: only the first two of each complete frame; the incomplete trailing frame goes.
        {6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {1, 2, 7, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(to_stereo(c.in, c.channels), c.out) << c.channels << " channels";
}

TEST(AudioSamples, StereoToTheDeviceLayout) {
    const std::vector<float> stereo{0.5f, -0.25f, 1.0f, 0.0f};
    EXPECT_EQ(stereo_to_layout(stereo, 0), std::vector<float>{});
    // Mono is the average of both sides: (0.5 - 0.25) / 2 = 0.125 and (1 + 0) / 2 = 0.5.
    EXPECT_EQ(stereo_to_layout(stereo, 1), (std::vector<float>{0.125f, 0.5f}));
    EXPECT_EQ(stereo_to_layout(stereo, 2), stereo);
    // On wider layouts the stereo pair fills the first two channels and the other four stay
    // silent.
    EXPECT_EQ(stereo_to_layout(stereo, 6), (std::vector<float>{0.5f, -0.25f, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 0}));
}

// A ramp of stereo frames: left counts up from 0, right is its negative.
std::vector<float> stereo_ramp(std::size_t frames, float start = 0.0f) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        out.push_back(start + static_cast<float>(i));
        out.push_back(-(start + static_cast<float>(i)));
    }
    return out;
}

TEST(AudioSamples, SameRatePassesThroughAndKeepsTheState) {
    ResamplerState state = make_resampler(48000, 48000);
    const auto input = stereo_ramp(100);
    EXPECT_EQ(resample_linear(state, input), input);
    // Both values are still the initial ones. The last left sample fed in was 99, so last_left
    // would have changed had the buffer gone through interpolation.
    EXPECT_EQ(state.position, 1.0);
    EXPECT_EQ(state.last_left, 0.0f);
}

TEST(AudioSamples, ResamplingCarriesAcrossBuffers) {
    for (std::uint32_t rate : {44100u, 16000u, 96000u}) {
        SCOPED_TRACE(rate);
        const auto input = stereo_ramp(rate / 10);  // 100 ms
        ResamplerState whole = make_resampler(rate, 48000);
        const auto expected = resample_linear(whole, input);

        // The same samples in buffers of uneven sizes, an empty one among them.
        ResamplerState pieces = make_resampler(rate, 48000);
        std::vector<float> joined;
        std::size_t at = 0;
        // Sizes are in frames. The first five add up to 1419, fewer than the 1600 frames of the
        // shortest input, so the huge last entry takes whatever remains.
        for (std::size_t frames : {441u, 1u, 0u, 17u, 960u, 1000000u}) {
            // Counted in samples and always even, so a piece never splits a left and right pair.
            const std::size_t take = std::min(frames * 2, input.size() - at);
            auto out = resample_linear(pieces, std::span<const float>(input).subspan(at, take));
            joined.insert(joined.end(), out.begin(), out.end());
            at += take;
        }
        // The same output, up to where the position's rounding puts the very last frame.
        ASSERT_NEAR(double(joined.size()), double(expected.size()), 2.0);
        // The lengths may differ by a frame, so only the common part is compared. A jump at a
        // buffer seam would show here, because the ramp makes neighbouring frames differ by a
        // whole unit at the input rate.
        for (std::size_t i = 0; i < std::min(joined.size(), expected.size()); ++i)
            ASSERT_NEAR(joined[i], expected[i], 1e-3) << i;

        // 100 ms in gives 100 ms at 48 kHz, one frame behind; the first output frame is the first input frame.
        EXPECT_NEAR(static_cast<double>(expected.size()) / 2, 4800.0, 2.0);
        EXPECT_EQ(expected[0], input[0]);
        EXPECT_EQ(expected[1], input[1]);
    }
}

TEST(AudioSamples, MonoMicrophoneAt44100BecomesStereoAt48000) {
    auto ring = std::make_shared<AudioRing>();
    CaptureConverter convert(ring, {44100, 1, SampleFormat::I16});
    // 4410 samples at 44100 Hz are 100 ms.
    std::vector<std::int16_t> tone(4410);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100.0));
    // In two callbacks of different sizes.
    convert(bytes_of(std::vector<std::int16_t>(tone.begin(), tone.begin() + 1000)));
    // The converter has to continue from where the first callback stopped; starting afresh would
    // disturb the tone at sample 1000.
    convert(bytes_of(std::vector<std::int16_t>(tone.begin() + 1000, tone.end())));

    const auto stereo = ring->contents();
    // 4410 × 48000 / 44100 = 4800 stereo frames, give or take the rounding at the end.
    EXPECT_NEAR(static_cast<double>(stereo.size()) / 2, 4800.0, 2.0);
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) ASSERT_EQ(stereo[i], stereo[i + 1]);
    EXPECT_EQ(stereo[0], static_cast<float>(tone[0]) / 32768.0f);
    // Still 440 Hz: 44 periods, 88 sign changes, in these 100 ms.
    int changes = 0;
    // Steps by two to follow the left channel alone, and adds one whenever two neighbouring
    // samples differ in sign.
    for (std::size_t i = 2; i < stereo.size(); i += 2) changes += (stereo[i - 2] < 0) != (stereo[i] < 0);
    EXPECT_NEAR(changes, 88, 1);
}

TEST(AudioSamples, SixChannelDeviceKeepsItsFirstTwoChannels) {
    auto ring = std::make_shared<AudioRing>();
    CaptureConverter convert(ring, {48000, 6, SampleFormat::F32});
    // Fifteen samples are two whole frames of six and three left over; 0.5 and 0.6 belong to the
    // incomplete frame and never reach the ring.
    convert(bytes_of(std::vector<float>{0.1f, 0.2f, 9, 9, 9, 9, 0.3f, 0.4f, 9, 9, 9, 9, 0.5f, 0.6f, 9}));
    EXPECT_EQ(ring->contents(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    // An empty callback adds nothing and leaves the queued samples alone.
    convert({});
    EXPECT_EQ(ring->size(), 4u);
}

TEST(AudioSamples, CaptureRingKeepsTheNewest200Milliseconds) {
    auto ring = std::make_shared<AudioRing>();
    CaptureConverter convert(ring, {48000, 2, SampleFormat::F32});
    // Thirty blocks of 10 ms are 300 ms, more than the ring may hold. The ramp continues from
    // block to block, so a sample's value tells its frame number.
    for (int block = 0; block < 30; ++block) {
        convert(bytes_of(stereo_ramp(480, static_cast<float>(block * 480))));  // 10 ms each
        ASSERT_LE(ring->size(), CAPTURE_RING_LIMIT);
    }
    const auto kept = ring->contents();
    ASSERT_EQ(kept.size(), CAPTURE_RING_LIMIT);
    // The last frame is number 14399, and its right side is the negative. The front is the left
    // side of frame 14400 - 9600 = 4800, so the ring was cut on a frame boundary.
    EXPECT_EQ(kept.back(), -(30.0f * 480 - 1));
    EXPECT_EQ(kept.front(), 30.0f * 480 - 9600);  // the oldest went first
}

TEST(AudioSamples, MixTakesAtMostOneFrameAndLeavesTheRest) {
    AudioRing ring;
    ring.append_capped(std::vector<float>(2500, 0.5f), CAPTURE_RING_LIMIT);
    std::vector<float> frame(OPUS_FRAME_SAMPLES, 0.25f);
    // The ring's samples are scaled and added to what the frame already holds: 0.25 + 0.5 × 0.5 =
    // 0.5.
    mix_from_ring(ring, frame, 0.5f);
    EXPECT_EQ(frame.front(), 0.5f);
    EXPECT_EQ(frame.back(), 0.5f);
    EXPECT_EQ(ring.size(), 2500u - 1920u);

    // Mixing adds in place, so the frame is refilled before the second round.
    std::fill(frame.begin(), frame.end(), 0.25f);
    mix_from_ring(ring, frame, 1.0f);  // only 580 left: positions from 580 on stay as they were
    EXPECT_EQ(frame[579], 0.75f);
    EXPECT_EQ(frame[580], 0.25f);
    EXPECT_EQ(ring.size(), 0u);
}

TEST(AudioSamples, CaptureFrameMixesWithTheAudibleWindowAndClamps) {
    struct Case {
        float system, microphone;
        bool has_microphone;
        float gain;
        float expected;
    };
    // The gain applies to the system sound and not to the microphone: 0.8 × 0 + 0.2 = 0.2. The sum
    // is limited to -1 to 1 after mixing.
    const Case cases[] = {
        {0.8f, 0.8f, true, 1.0f, 1.0f},     // clamped above
        {-0.8f, -0.8f, true, 1.0f, -1.0f},  // and below
        {0.3f, 0.2f, true, 1.0f, 0.5f},
        {0.8f, 0.2f, true, 0.0f, 0.2f},    // the other side is heard: the microphone alone
        {0.8f, 0.2f, false, 1.0f, 0.8f},   // no microphone stream: its ring is not drained
    };
    for (const auto& c : cases) {
        AudioRing system, microphone;
        system.append_capped(std::vector<float>(OPUS_FRAME_SAMPLES, c.system), CAPTURE_RING_LIMIT);
        microphone.append_capped(std::vector<float>(OPUS_FRAME_SAMPLES, c.microphone), CAPTURE_RING_LIMIT);
        const auto frame = mix_capture_frame(system, c.has_microphone ? &microphone : nullptr, c.gain);
        ASSERT_EQ(frame.size(), OPUS_FRAME_SAMPLES);
        EXPECT_EQ(frame[0], c.expected);
        EXPECT_EQ(frame[1919], c.expected);
        // Without a microphone stream its ring must be left full, which shows that nothing read
        // from it.
        EXPECT_EQ(microphone.size(), c.has_microphone ? 0u : OPUS_FRAME_SAMPLES);
    }
    AudioRing empty;
    // Empty rings still give a full frame of silence, never a shorter one.
    EXPECT_EQ(mix_capture_frame(empty, nullptr, 1.0f), std::vector<float>(OPUS_FRAME_SAMPLES, 0.0f));

    // The system sound is muted while the first value is below the second and returns as soon as
    // they are equal. A second value of 0 leaves it on.
    EXPECT_EQ(system_sound_gain(1000, 1001), 0.0f);
    EXPECT_EQ(system_sound_gain(1001, 1001), 1.0f);
    EXPECT_EQ(system_sound_gain(5, 0), 1.0f);
}

TEST(AudioSamples, AudibleAboveOnePercentRms) {
    // A constant signal's RMS is its own level, so this sits on the threshold, and the threshold
    // itself does not count as audible.
    EXPECT_FALSE(is_audible(std::vector<float>(1920, 0.01f)));
    EXPECT_TRUE(is_audible(std::vector<float>(1920, 0.0101f)));
    // An empty buffer has no mean to take and counts as silent.
    EXPECT_FALSE(is_audible(std::vector<float>{}));
    std::vector<float> alternating(1920);
    // The samples average to zero, so a plain mean would call this silence; squaring them first
    // gives an RMS of 0.02.
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -0.02f : 0.02f;
    EXPECT_TRUE(is_audible(alternating));
}

TEST(AudioSamples, OutputConversions) {
    struct Case {
        float x;
        std::int16_t i16;
        std::int32_t i32;
        std::uint16_t u16;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Full scale would be 32768, one more than an int16 holds, so 1.0 saturates at 32767, and
    // values beyond the range saturate likewise. NaN becomes silence, which for U16 is the
    // midpoint 32768. For -0.00001 the U16 result stays 32768, whereas adding the offset before
    // truncating would give 32767.
    const Case cases[] = {
        {1.0f, 32767, 2147483647, 65535},
        {-1.0f, -32768, -2147483647 - 1, 0},
        {0.0f, 0, 0, 32768},
        {0.5f, 16384, 1073741824, 49152},
        {-0.00001f, 0, -21474, 32768},  // toward zero
        {2.0f, 32767, 2147483647, 65535},
        {-3.0f, -32768, -2147483647 - 1, 0},
        {nan, 0, 0, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(float_to_i16(c.x), c.i16);
        EXPECT_EQ(float_to_i32(c.x), c.i32);
        EXPECT_EQ(float_to_u16(c.x), c.u16);
    }
}

template <class T>
std::vector<T> values_of(const std::vector<std::byte>& bytes) {
    // The division drops trailing bytes that do not fill a whole value.
    std::vector<T> out(bytes.size() / sizeof(T));
    // Copied rather than cast, since a byte buffer may not be read through a pointer to another
    // type.
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

TEST(AudioSamples, EmptyRingPlaysTheFormatsSilenceNeverStaleSamples) {
    AudioRing ring;
    ring.append_trimmed(std::vector<float>{1.0f, -1.0f, 0.5f}, 1000, 1000);
    // Room for five 16-bit samples while the ring holds three, so the last two must be filled with
    // silence.
    std::vector<std::byte> buffer(5 * 2);
    fill_output_buffer(ring, buffer, SampleFormat::U16);
    // Silence in U16 is 32768; zero bytes would be the lowest level, as the second sample shows.
    EXPECT_EQ(values_of<std::uint16_t>(buffer), (std::vector<std::uint16_t>{65535, 0, 49152, 32768, 32768}));
    // The same buffer is used again with the ring now empty, so anything left from the first fill
    // would show up as a nonzero sample.
    fill_output_buffer(ring, buffer, SampleFormat::I16);
    EXPECT_EQ(values_of<std::int16_t>(buffer), std::vector<std::int16_t>(5, 0));

    ring.append_trimmed(std::vector<float>{1.0f, -1.0f}, 1000, 1000);
    std::vector<std::byte> wide(3 * 4);
    fill_output_buffer(ring, wide, SampleFormat::I32);
    EXPECT_EQ(values_of<std::int32_t>(wide), (std::vector<std::int32_t>{2147483647, -2147483647 - 1, 0}));
    // Overwrites the full-scale I32 samples of the previous call, so skipping the silence would be
    // noticed here too.
    fill_output_buffer(ring, wide, SampleFormat::F32);
    EXPECT_EQ(values_of<float>(wide), std::vector<float>(3, 0.0f));
}

TEST(AudioSamples, OutputRingBounds) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::size_t above, keep;
    };
    // Bounds are counted in whole samples per millisecond over all channels, 250 ms for the trim
    // and 80 ms for what is kept. At 44100 Hz stereo, 88200 / 1000 rounds down to 88, giving 88 ×
    // 250 = 22000 and 88 × 80 = 7040. The kept amount is also rounded down to whole frames, so
    // 2960 becomes 2958 for three channels.
    const Case cases[] = {
        {44100, 2, 22000, 7040},
        {48000, 2, 24000, 7680},
        {48000, 1, 12000, 3840},
        {44100, 6, 66000, 21120},
        // 37 samples per millisecond: 80 ms would be 2960 samples, a frame and two thirds too many.
        {12345, 3, 9250, 2958},
        {48000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto bounds = output_ring_bounds(c.rate, c.channels);
        EXPECT_EQ(bounds.trim_above, c.above) << c.rate << "/" << c.channels;
        EXPECT_EQ(bounds.keep, c.keep) << c.rate << "/" << c.channels;
    }
}

TEST(AudioSamples, TrimmedOutputRingKeepsChannelsInPlace) {
    auto ring = std::make_shared<AudioRing>();
    // An odd rate with three channels makes the uncut 80 ms fall inside a frame, the case where a
    // careless trim would shift the channels.
    PlaybackFeeder feeder(ring, {12345, 3, SampleFormat::F32});
    std::vector<float> stereo;
    // Constant and opposite sides keep their values through resampling, so a sample's value tells
    // which channel it belongs to.
    for (int i = 0; i < 960; ++i) {
        stereo.push_back(0.25f);
        stereo.push_back(-0.25f);
    }
    // A packet becomes about 247 frames or 741 samples at this rate, so forty of them pass the
    // 9250 limit and force several trims.
    for (int packet = 0; packet < 40; ++packet) {
        feeder.push(stereo);
        const auto queued = ring->contents();
        // The length may pass the trim limit by at most one packet; 3 × 960 is a generous bound
        // for that.
        ASSERT_LE(queued.size(), 9250u + 3 * 960u);
        ASSERT_EQ(queued.size() % 3, 0u);
        // The front must be a left sample. A trim by a number not divisible by three would put the
        // right or the silent third channel there instead.
        ASSERT_EQ(queued.front(), 0.25f) << "packet " << packet;
    }
}

TEST(OpusSettings, AppliedInOrderUntilTheFirstFailure) {
    std::vector<std::pair<int, std::int32_t>> calls;
    // The callback stands in for the encoder's control call and returns an Opus status, where 0
    // means success.
    auto ok = apply_opus_encoder_settings([&](int request, std::int32_t value) {
        calls.emplace_back(request, value);
        return 0;
    });
    EXPECT_TRUE(ok);
    // The vector comparison fixes the order as well as the values.
    EXPECT_EQ(calls, (std::vector<std::pair<int, std::int32_t>>{{4002, 96000}, {4012, 1}, {4014, 5}, {4016, 1}}));

    calls.clear();
    auto failed = apply_opus_encoder_settings([&](int request, std::int32_t value) {
        calls.emplace_back(request, value);
        return request == 4002 ? -1 : 0;
    });
    ASSERT_FALSE(failed);
    // The first request was refused, so the remaining three are never tried.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(format_audio_error(failed.error()), "falha no codec Opus: OPUS_SET_BITRATE_REQUEST: invalid argument");

    // Here the refusal comes at the last request, after the others succeeded, and must still be
    // reported. The text is read straight from the error, so it lacks the prefix that
    // format_audio_error adds.
    failed = apply_opus_encoder_settings([](int request, std::int32_t) { return request == 4016 ? -5 : 0; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "OPUS_SET_DTX_REQUEST: request not implemented");
}

TEST(OpusSettings, ErrorTexts) {
    // Codec errors get the Opus prefix, while other errors stand as they are. The three sentences
    // below wrap that formatted text, so a codec failure shows both parts.
    EXPECT_EQ(format_audio_error(audio_error_text("opus_decode_float", -4)),
              "falha no codec Opus: opus_decode_float: corrupted stream");
    EXPECT_EQ(format_audio_error(AudioError::other("nenhum microfone encontrado")), "nenhum microfone encontrado");
    EXPECT_EQ(audio_text::microphone_failed(AudioError::other("x")), "O microfone não pôde ser aberto: x");
    EXPECT_EQ(audio_text::system_sound_failed(AudioError::other("x")), "O som do computador não pôde ser capturado: x");
    EXPECT_EQ(audio_text::playback_failed(AudioError::codec("y")),
              "O áudio recebido não pode tocar: falha no codec Opus: y");
}

// 20 ms of a 440 Hz tone at the given level, 48 kHz stereo, continuing from `frame_index`.
std::vector<float> tone_frame(int frame_index, float level) {
    std::vector<float> frame(OPUS_FRAME_SAMPLES);
    for (int i = 0; i < 960; ++i) {
        // Time is counted from the first frame, not from the start of this one. A frame holds 8.8
        // periods of 440 Hz, so restarting the phase would put a click at each boundary.
        const double t = (frame_index * 960 + i) / 48000.0;
        frame[2 * i] = frame[2 * i + 1] = level * static_cast<float>(std::sin(2 * M_PI * 440.0 * t));
    }
    return frame;
}

TEST(OpusCodec, PacketsDecodeAndLostOnesAreConcealed) {
    auto encoder = OpusFrameEncoder::create();
    ASSERT_TRUE(encoder);
    auto decoder = OpusFrameDecoder::create();
    ASSERT_TRUE(decoder);
    std::vector<std::uint8_t> out(OPUS_MAX_PACKET_BYTES);
    // Encoder and decoder keep state between packets, so the frames go through in order. The ten
    // frames also give the decoder 200 ms of tone to work from when a packet is missing.
    for (int i = 0; i < 10; ++i) {
        const int length = encoder->encode(tone_frame(i, 0.5f), out);
        ASSERT_GT(length, 0);
        // Only the bytes written for this packet are passed on, because the output buffer is
        // larger and reused.
        auto decoded = decode_packet(*decoder, std::span<const std::uint8_t>(out.data(), std::size_t(length)));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->size(), OPUS_FRAME_SAMPLES);
    }
    // No packet stands for a lost one. The decoder fills the gap with a full-length frame, and
    // after a steady tone that frame should still be audible.
    auto concealed = decode_packet(*decoder, std::nullopt);
    ASSERT_TRUE(concealed);
    EXPECT_EQ(concealed->size(), OPUS_FRAME_SAMPLES);
    EXPECT_TRUE(is_audible(*concealed));

    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff};
    auto bad = decode_packet(*decoder, garbage);
    ASSERT_FALSE(bad);
    // rfind from position 0 tests for a prefix, leaving the codec's own message after it open.
    EXPECT_EQ(bad.error().text.rfind("opus_decode_float: ", 0), 0u);
}

}  // namespace
}  // namespace corvane::media
