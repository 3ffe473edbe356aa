/*
 * Checks the path from encoded H.264 units to the picture a viewer takes. Units come from a real
 * encoder, pass through the decoder state in batches and end in a single-slot holder, whose
 * generation counts the published pictures. Expected pixels come from a second, fresh decoder
 * given the same units. Most tests drive the decoder state directly with a manual clock, others
 * exercise the slot alone, and the last one runs the real thread. Units depend on those before
 * them, so they have to be decoded in order from the first.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "media/video_decoder.hpp"
#include "media_test_util.hpp"

namespace corvane::media {
namespace {

using namespace std::chrono_literals;
using testing::i420_of;
using testing::moving_picture;
using testing::nal_types;

// One encoder produces the whole sequence, so later units build on earlier ones and cannot be
// decoded alone.
std::vector<AccessUnit> encode_units(std::uint32_t w, std::uint32_t h, std::uint32_t count) {
    auto encoder = create_h264_encoder(H264EncoderSettings{}).value();
    std::vector<AccessUnit> units;
    for (std::uint32_t i = 0; i < count; ++i) units.push_back(encoder.encode(i420_of(moving_picture(w, h, i))).value());
    return units;
}

// What a fresh decoder shows after the given units.
std::vector<std::uint8_t> reference_rgba(const std::vector<AccessUnit>& units) {
    auto decoder = create_h264_decoder().value();
    std::vector<std::uint8_t> rgba;
    for (const auto& unit : units) {
        auto decoded = decoder.decode(unit);
        // A unit may yield no picture; the last one that did is kept. The result is empty if none
        // did.
        if (decoded.picture) rgba = i420_to_rgba(*decoded.picture);
    }
    return rgba;
}

// Splits a unit after its parameter sets: {SPS + PPS, the rest}.
std::pair<AccessUnit, AccessUnit> split_parameter_sets(const AccessUnit& unit) {
    const auto& d = unit.data;
    // Stays 0 if only parameter sets, or no start code, are found; the first part is then empty
    // and the second is the whole unit.
    std::size_t nal = 0;
    // Written as i + 3 < size so that the header byte stays in bounds and data shorter than four
    // bytes skips the loop.
    for (std::size_t i = 0; i + 3 < d.size(); ++i) {
        // The low five bits of the byte after the start code 00 00 01 are the NAL type: 0x67 gives
        // 7 (SPS), 0x68 gives 8 (PPS), 0x65 gives 5 (IDR slice), where the split falls.
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) != 7 && (d[i + 3] & 0x1F) != 8) {
            // A four-byte start code has one more zero in front; it goes with the second part.
            nal = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
            break;
        }
    }
    return {AccessUnit{{d.begin(), d.begin() + std::ptrdiff_t(nal)}}, AccessUnit{{d.begin() + std::ptrdiff_t(nal), d.end()}}};
}

struct DecoderFixture : ::testing::Test {
    // The decoder state refers to the members above it, so it is declared last and destroyed
    // first.
    ManualClock clock;
    std::shared_ptr<LatestFrame> latest = std::make_shared<LatestFrame>();
    std::atomic<int> repaints{0};
    Receiver<KeyframeRequest> requests;
    std::unique_ptr<VideoDecoderState> state;

    void SetUp() override {
        auto [tx, rx] = make_unbounded_channel<KeyframeRequest>();
        requests = std::move(rx);
        state = std::make_unique<VideoDecoderState>(create_h264_decoder().value(), latest, [this] { ++repaints; },
                                                    std::move(tx), clock);
    }
    // Empties the queue while counting, so each call reports only the requests made since the
    // previous one.
    int pending_requests() {
        int n = 0;
        while (requests.try_recv()) ++n;
        return n;
    }
};

TEST_F(DecoderFixture, OnlyTheLastPictureOfABatchIsPublished) {
    const auto units = encode_units(160, 96, 5);
    state->decode_batch(units);
    EXPECT_EQ(latest->generation(), 1u);
    EXPECT_EQ(repaints, 1);
    auto picture = latest->take();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 160u);
    EXPECT_EQ(picture->height, 96u);
    // Equal pixels show that all five units were decoded, although only the last picture was
    // published.
    EXPECT_EQ(picture->rgba, reference_rgba(units));
    EXPECT_FALSE(latest->take());
    EXPECT_EQ(pending_requests(), 0);
}

TEST_F(DecoderFixture, ABatchEndingWithoutAPictureShowsNothing) {
    const auto units = encode_units(160, 96, 2);
    const auto [parameter_sets, idr] = split_parameter_sets(units[0]);
    ASSERT_EQ(nal_types(parameter_sets), (std::vector<int>{7, 8}));
    state->decode_batch({parameter_sets, idr});
    EXPECT_EQ(latest->generation(), 1u);
    // The first unit does decode to a picture, but the batch ends on parameter sets, so nothing is
    // published. A unit without a picture is no failure either, hence no keyframe request.
    state->decode_batch({units[1], parameter_sets});
    EXPECT_EQ(latest->generation(), 1u);
    EXPECT_EQ(pending_requests(), 0);
}

TEST_F(DecoderFixture, AnEmptyUnitFailsTheRoundButTheGoodUnitIsShown) {
    const auto units = encode_units(160, 96, 1);
    state->decode_batch({AccessUnit{}, units[0]});
    EXPECT_EQ(latest->generation(), 1u);
    EXPECT_EQ(pending_requests(), 1);
}

TEST_F(DecoderFixture, KeyframeRequestsAreSpacedByMoreThan800Ms) {
    const std::vector<AccessUnit> broken{AccessUnit{}};
    state->decode_batch(broken);  // the first failure asks at once
    EXPECT_EQ(pending_requests(), 1);
    struct Step {
        std::chrono::milliseconds advance;
        int requests;
    };
    // The gap runs from the last request, not the last failure: 300 + 300 + 200 = 800 ms is still
    // too early, and 1 ms more asks again. The failures in between do not restart the wait, and
    // 5000 ms earns one request, not several.
    const Step steps[] = {{300ms, 0}, {300ms, 0}, {200ms, 0}, {1ms, 1}, {800ms, 0}, {1ms, 1}, {5000ms, 1}};
    for (const auto& step : steps) {
        clock.advance(step.advance);
        state->decode_batch(broken);
        EXPECT_EQ(pending_requests(), step.requests) << step.advance.count();
    }
    requests.close();  // the session is gone: requests are dropped quietly
    clock.advance(1s);
    state->decode_batch(broken);
}

TEST_F(DecoderFixture, ANewPictureSizeReplacesTheOldOne) {
    // Each call uses a new encoder, so the same decoder meets a second stream with its own
    // parameter sets.
    state->decode_batch(encode_units(320, 180, 1));
    EXPECT_EQ(latest->take()->width, 320u);
    state->decode_batch(encode_units(160, 90, 1));
    auto picture = latest->take();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 160u);
    // H.264 codes blocks of 16 lines, so 90 lines are stored as 96; the padding must not reach the
    // picture.
    EXPECT_EQ(picture->height, 90u);
    EXPECT_EQ(picture->rgba.size(), 160u * 90 * 4);
}

// A picture the viewer holds is never refilled; once it hands the picture back, the next one is
// decoded into the same storage instead of a new allocation.
TEST_F(DecoderFixture, TheViewersPictureIsRefilledOnlyAfterItIsHandedBack) {
    const auto units = encode_units(160, 96, 6);
    state->decode_batch({units[0]});
    auto held = latest->take();
    ASSERT_TRUE(held);
    const std::vector<std::uint8_t> seen = held->rgba;
    for (std::size_t i = 1; i < 5; ++i) {
        state->decode_batch({units[i]});
        if (i % 2 == 0) {  // every other picture is taken, the rest replaced untaken
            auto other = latest->take();
            ASSERT_TRUE(other);
            EXPECT_NE(other->rgba.data(), held->rgba.data());
        }
    }
    EXPECT_EQ(held->rgba, seen);

    // Moving a vector keeps its buffer, so an equal address later proves that the storage was
    // reused.
    const std::uint8_t* storage = held->rgba.data();
    // Drops the spares that the untaken pictures left.
    while (!latest->reusable_storage().empty()) continue;
    // With the spares gone, this buffer is the only one the next decode can pick up.
    latest->recycle(std::move(*held));
    state->decode_batch({units[5]});
    auto next = latest->take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rgba.data(), storage);
    EXPECT_EQ(next->rgba, reference_rgba(units));
}

// The viewer keeps the shown picture until it takes the next one, and the decoder publishes twice
// in that time: the one in the slot, the one being filled and the held one all come from storage
// handed back, never from a new buffer.
TEST(LatestFrameSlot, ADecoderFasterThanAViewerHoldingAPictureNeedsNoNewStorage) {
    LatestFrame latest;
    std::optional<RgbaPicture> held;
    int new_buffers = 0;
    for (int i = 0; i < 12; ++i) {
        auto storage = latest.reusable_storage();
        // Rounds 0 and 1 find no spare. Publishing in round 1 replaces the untaken picture 0,
        // whose buffer serves round 2. Round 3 needs the third buffer, then leaves two spares: the
        // replaced picture 2 and the recycled picture 1. Each later pair of rounds uses two and
        // returns two.
        if (storage.empty()) {
            ++new_buffers;
            storage.assign(64, 0);
        }
        storage[0] = static_cast<std::uint8_t>(i);
        latest.publish(RgbaPicture{std::move(storage), 4, 4});
        if (i % 2 == 0) continue;
        auto shown = latest.take();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->rgba[0], i);
        if (held) latest.recycle(std::move(*held));
        held = std::move(shown);
    }
    EXPECT_EQ(new_buffers, 3) << "one held by the viewer, one in the slot, one being filled";
}

TEST(LatestFrameSlot, AnUntakenPictureOrARecycledOneBecomesTheNextStorage) {
    LatestFrame latest;
    EXPECT_TRUE(latest.reusable_storage().empty());
    latest.publish(RgbaPicture{std::vector<std::uint8_t>(64, 1), 4, 4});
    EXPECT_TRUE(latest.take());  // taken and dropped: nothing to reuse
    EXPECT_TRUE(latest.reusable_storage().empty());
    latest.publish(RgbaPicture{std::vector<std::uint8_t>(64, 2), 4, 4});
    std::vector<std::uint8_t> replaced(64, 3);
    const std::uint8_t* replaced_data = replaced.data();
    latest.publish(RgbaPicture{std::move(replaced), 4, 4});  // the 2s picture was never taken
    auto storage = latest.reusable_storage();
    // The untaken picture's buffer comes back with its old contents, so whoever refills it must
    // overwrite everything.
    EXPECT_EQ(storage, std::vector<std::uint8_t>(64, 2));
    EXPECT_TRUE(latest.reusable_storage().empty());
    auto taken = latest.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->rgba.data(), replaced_data);
    latest.recycle(std::move(*taken));
    EXPECT_EQ(latest.reusable_storage().data(), replaced_data);
    // Only the three publishes count; taking and recycling leave the generation alone.
    EXPECT_EQ(latest.generation(), 3u);
    EXPECT_FALSE(latest.take());
}

TEST(VideoDecoderThread, DecodesWhatIsQueuedAfterTheSenderIsDropped) {
    ManualClock clock;
    auto latest = std::make_shared<LatestFrame>();
    std::atomic<int> repaints{0};
    auto [request_tx, request_rx] = make_unbounded_channel<KeyframeRequest>();
    auto queue = start_video_decoder(latest, [&] { ++repaints; }, std::move(request_tx), clock);
    ASSERT_TRUE(queue.ok());
    const auto units = encode_units(160, 96, 8);
    for (const auto& unit : units) ASSERT_EQ(queue->try_send(unit), SendStatus::Sent);
    queue->reset();
    // The request channel closes once the thread has released everything.
    EXPECT_FALSE(request_rx.recv_blocking());
    // How many of the eight units share a batch depends on timing, so only a lower bound holds;
    // the repaints must still match the publishes one for one.
    EXPECT_GE(latest->generation(), 1u);
    EXPECT_EQ(std::uint64_t(repaints.load()), latest->generation());
    auto picture = latest->take();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->rgba, reference_rgba(units));
}

}  // namespace
}  // namespace corvane::media
