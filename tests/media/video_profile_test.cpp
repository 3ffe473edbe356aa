/*
 * Checks the stream settings chosen from VideoControl, the step to the next display and the
 * arithmetic for the encoded size. Expected values are written out beside their inputs. The
 * functions are called directly, with no screen, encoder or thread, so a failure points at the
 * calculation itself.
 */
#include <gtest/gtest.h>

#include "media/video_control.hpp"
#include "media/video_sender.hpp"

namespace corvane::media {
namespace {

// A remote value of 1 to 3 wins. 0 and the out-of-range 7 defer to the automatic grade, where 0
// and 9 end at the 4 Mbit/s profile.
TEST(VideoProfile, RemoteChoiceOverridesTheAutomaticGrade) {
    struct Case {
        std::uint8_t remote, automatic;
        std::uint32_t bitrate;
        std::uint16_t fps;
        float divisor;
    };
    const Case cases[] = {
        {0, 3, 4000000, 30, 1.0f},  {0, 1, 800000, 12, 1.6f},  {0, 2, 1800000, 20, 1.25f},
        {0, 0, 4000000, 30, 1.0f},  {0, 9, 4000000, 30, 1.0f}, {1, 3, 800000, 12, 1.6f},
        {2, 1, 1800000, 20, 1.25f}, {3, 1, 4000000, 30, 1.0f}, {7, 2, 1800000, 20, 1.25f},
    };
    for (const auto& c : cases) {
        VideoControl control;
        control.remote_profile = c.remote;
        control.auto_profile = c.automatic;
        const auto profile = select_video_profile(control);
        EXPECT_EQ(profile.bitrate, c.bitrate) << int(c.remote) << "/" << int(c.automatic);
        EXPECT_EQ(profile.frame_rate, c.fps);
        EXPECT_EQ(profile.size_divisor, c.divisor);
    }
    // Table slots do not follow the grade numbers: grade 3 is slot 0. Intervals drop the fraction,
    // so 1000 / 12 = 83.3 gives 83.
    EXPECT_EQ(video_profile_table[0].frame_interval_ms(), 33u);
    EXPECT_EQ(video_profile_table[1].frame_interval_ms(), 83u);
    EXPECT_EQ(video_profile_table[2].frame_interval_ms(), 50u);
}

TEST(VideoProfile, NextDisplayWrapsAtTheCount) {
    VideoControl control;
    select_next_display(control, 1);
    EXPECT_EQ(control.display_index, 0);
    // With no displays the index stays 0; the count cannot serve as a divisor here.
    select_next_display(control, 0);
    EXPECT_EQ(control.display_index, 0);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        select_next_display(control, 3);
        seen.push_back(control.display_index);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
}

// The source is fitted into 1920×1080 without enlarging, then divided, then each side is rounded
// down to an even number of at least 2: 1440 lines become 1080, 1080 / 1.6 = 675, and 675 becomes
// 674.
TEST(VideoProfile, OutputSizePerProfile) {
    struct Case {
        std::uint32_t w, h;
        float divisor;
        std::uint32_t out_w, out_h;
    };
    const Case cases[] = {
        {2560, 1440, 1.0f, 1920, 1080}, {2560, 1440, 1.6f, 1200, 674}, {2560, 1440, 1.25f, 1536, 864},
        {1366, 768, 1.0f, 1366, 768},   {1366, 768, 1.6f, 852, 480},   {1080, 1920, 1.0f, 606, 1080},
        {1919, 1079, 1.0f, 1918, 1078}, {1, 1, 1.0f, 2, 2},            {1920, 1080, 1.6f, 1200, 674},
        {1920, 1080, 1.25f, 1536, 864}, {3840, 2160, 1.0f, 1920, 1080}, {0, 0, 1.0f, 2, 2},
        {1280, 800, 0.5f, 1280, 800},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(video_output_size(c.w, c.h, c.divisor), (VideoSize{c.out_w, c.out_h}))
            << c.w << "x" << c.h << " / " << c.divisor;
    }
}

}  // namespace
}  // namespace corvane::media
