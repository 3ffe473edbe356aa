#include <gtest/gtest.h>

#include <algorithm>

#include "media/h264_decoder.hpp"
#include "media/h264_encoder.hpp"
#include "media/row_workers.hpp"
#include "media_test_util.hpp"

namespace corvane::media {
namespace {

using testing::desktop_picture;
using testing::has_idr;
using testing::i420_of;
using testing::moving_picture;
using testing::nal_types;
using testing::noise_picture;

TEST(H264, TheRateControlsBudgetFollowsTheTimeBetweenPictures) {
    using std::chrono::milliseconds;
    // Two pictures of noise at 30 per second spend far more than their budget; the rate control
    // skips a third that follows at once, but not one that comes half a second later.
    for (const auto& [gap, skipped] : {std::pair{milliseconds(33), true}, std::pair{milliseconds(500), false}}) {
        SCOPED_TRACE(gap.count());
        auto encoder = create_h264_encoder(H264EncoderSettings{});
        ASSERT_TRUE(encoder.ok());
        milliseconds taken_at(1000);
        for (std::uint32_t step = 1; step <= 2; ++step, taken_at += milliseconds(33)) {
            auto unit = encoder->encode(i420_of(noise_picture(640, 480, step)), taken_at);
            ASSERT_TRUE(unit.ok());
            EXPECT_GT(unit->data.size(), 150000u);
        }
        auto third = encoder->encode(i420_of(noise_picture(640, 480, 3)), taken_at - milliseconds(33) + gap);
        ASSERT_TRUE(third.ok());
        EXPECT_EQ(third->data.empty(), skipped);
    }
}

TEST(H264, AnUnchangedPictureEncodedAgainCostsAlmostNothing) {
    using std::chrono::milliseconds;
    // A still desktop: its keyframe, then the same picture once a second, as a still screen is resent.
    // The keyframe's quality is all a viewer needs; later pictures must not spend the budget that the
    // time between them allows on polishing it further, picture after picture.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "plain");
        auto encoder = create_h264_encoder(H264EncoderSettings{});
        ASSERT_TRUE(encoder.ok());
        const I420Frame desktop = i420_of(desktop_picture(1920, 1080, busy));
        auto keyframe = encoder->encode(desktop, milliseconds(1000));
        ASSERT_TRUE(keyframe.ok());
        EXPECT_GT(keyframe->data.size(), 150000u);
        std::size_t resent = 0;
        for (int second = 2; second <= 10; ++second) {
            auto unit = encoder->encode(desktop, milliseconds(1000 * second));
            ASSERT_TRUE(unit.ok());
            resent += unit->data.size();
        }
        // At most one picture's worth of refinement in nine seconds, not one per second.
        EXPECT_LT(resent, keyframe->data.size() / 8);
    }
}

TEST(H264, RoundTripWithParameterSetsAndForcedIntraFrames) {
    auto encoder = create_h264_encoder(H264EncoderSettings{});
    ASSERT_TRUE(encoder.ok());
    encoder->force_intra_frame();  // before the first picture: harmless
    auto decoder = create_h264_decoder();
    ASSERT_TRUE(decoder.ok());

    std::vector<AccessUnit> units;
    for (std::uint32_t i = 0; i < 6; ++i) {
        if (i == 4) encoder->force_intra_frame();
        auto unit = encoder->encode(i420_of(moving_picture(320, 240, i)));
        ASSERT_TRUE(unit.ok()) << format_codec_error(unit.error());
        units.push_back(std::move(*unit));
    }
    const auto first = nal_types(units[0]);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], 7);  // SPS
    EXPECT_EQ(first[1], 8);  // PPS
    EXPECT_TRUE(has_idr(units[0]));
    // Only the forced pictures are keyframes: nothing restarts the stream after the first one.
    EXPECT_FALSE(has_idr(units[1]));
    EXPECT_FALSE(has_idr(units[2]));
    EXPECT_FALSE(has_idr(units[3]));
    EXPECT_TRUE(has_idr(units[4]));
    EXPECT_FALSE(has_idr(units[5]));
    // From the first picture on: one thread and one slice per processor, at most four.
    const std::uint32_t processors = logical_processor_count();
    for (const std::size_t keyframe : {0u, 4u}) {
        const auto idr_slices = nal_types(units[keyframe]);
        EXPECT_EQ(std::count(idr_slices.begin(), idr_slices.end(), 5), processors < 2 ? 1 : std::min(processors, 4u))
            << keyframe;
    }

    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].data.empty()) continue;
        auto decoded = decoder->decode(units[i]);
        EXPECT_FALSE(decoded.failed) << i;
        ASSERT_TRUE(decoded.picture) << i;
        EXPECT_EQ(decoded.picture->width, 320);
        EXPECT_EQ(decoded.picture->height, 240);
        if (i == units.size() - 1) {
            // The picture comes back close to what went in.
            const auto rgba = i420_to_rgba(*decoded.picture);
            const auto source = moving_picture(320, 240, std::uint32_t(i));
            long error = 0;
            for (std::size_t p = 0; p < std::size_t(320) * 240; ++p)
                for (int c = 0; c < 3; ++c) error += std::abs(int(rgba[p * 4 + c]) - int(source.data[p * 4 + 2 - c]));
            EXPECT_LT(error / (320 * 240 * 3), 6);
        }
    }
}

TEST(H264, DecoderReportsEmptyAndBrokenUnitsAsFailures) {
    auto decoder = create_h264_decoder();
    ASSERT_TRUE(decoder.ok());
    EXPECT_TRUE(decoder->decode(AccessUnit{}).failed);
    auto garbage = decoder->decode(AccessUnit{{0, 0, 0, 1, 0x65, 0x12, 0x34, 0x56, 0x78}});
    EXPECT_TRUE(garbage.failed);
    EXPECT_FALSE(garbage.picture);
}

TEST(H264, CodecErrorTexts) {
    EXPECT_EQ(format_codec_error(CodecError::openh264(-3)),
              "falha no codec H.264: OpenH264 encountered an error. Native:-3. Decoding State:0. User Message:None");
    EXPECT_EQ(format_codec_error(CodecError::empty_packet()), "o pacote H.264 está vazio");
}

}  // namespace
}  // namespace corvane::media

namespace corvane::media {
namespace {

TEST(H264, DecodedPictureGeometryIsCheckedBeforeUse) {
    struct Case {
        std::int32_t width, height, luma_stride, chroma_stride;
        bool fits;
    };
    const Case cases[] = {
        {1920, 1080, 1984, 992, true},  {1365, 767, 1376, 683, true}, {8192, 8192, 8192, 4096, true},
        {8193, 16, 8224, 4112, false},  {16, 8193, 32, 16, false},    {-16, 16, 32, 16, false},
        {16, -16, 32, 16, false},       {64, 64, 32, 32, false},      {65, 64, 80, 32, false},
        {65, 64, 80, 33, true},
    };
    for (const auto& c : cases) {
        I420View view;
        view.width = c.width;
        view.height = c.height;
        view.luma_stride = c.luma_stride;
        view.chroma_stride = c.chroma_stride;
        EXPECT_EQ(decoded_picture_fits(view), c.fits) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace corvane::media
