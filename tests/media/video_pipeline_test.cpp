/*
 * Runs the whole video path in one process: a test X11 screen is captured, encoded by the sender
 * thread, passed to the decoder thread's queue, and the decoded picture is compared with what was
 * drawn. The shutdown order matters: the sender is stopped and joined first, then the queue
 * handles are released so that the decoder can end.
 */
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "media/linux/x11_capture.hpp"
#include "media/video_decoder.hpp"
#include "media/video_sender.hpp"
#include "support/temp_dir.hpp"
#include "x11_test_screen.hpp"

namespace corvane::media {
namespace {

using namespace std::chrono_literals;

// The host's sender, fed by the real capture, writes into the guest's decoder queue.
TEST(VideoPipeline, TheDecodedPictureShowsTheCapturedScreen) {
    corvane::testing::TempDir app_data;
    setenv("APPDATA", app_data.path().c_str(), 1);
    testing::ColouredScreen screen;
    screen.add_window(0, 0, 640, 400, 0xFF0000);
    // Keeps the pointer away from the window, where the pixel is sampled.
    screen.move_pointer(1200, 700);
    Runtime runtime(1, 1);

    auto latest = std::make_shared<LatestFrame>();
    auto [request_tx, request_rx] = make_unbounded_channel<KeyframeRequest>();
    auto queue = start_video_decoder(latest, [] {}, std::move(request_tx), runtime.clock());
    ASSERT_TRUE(queue.ok()) << queue.error();

    auto control = std::make_shared<VideoControl>();
    auto [status_tx, status_rx] = make_unbounded_channel<VideoStatus>();
    // This handle, the one in queue and the one captured by the send callback feed the same
    // decoder; its queue closes only when all are gone.
    Sender<AccessUnit> units = *queue;
    auto sender = start_video_sender(VideoSenderContext{
        make_x11_screen_capture(), control, std::move(status_tx),
        [units](const AccessUnit& unit, Duration) -> Result<void, std::string> {
            if (units.try_send(unit) != SendStatus::Sent) return fail("fila cheia");
            return {};
        },
        &runtime.clock()});
    ASSERT_TRUE(sender.ok()) << sender.error();

    auto status = status_rx.recv_blocking_for(10s);
    ASSERT_TRUE(status);
    const auto* source = std::get_if<VideoStatus::Source>(&status->value);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->backend, "XShm");
    EXPECT_EQ(source->display.width, 1280u);
    EXPECT_EQ(source->display_count, 1u);

    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (latest->generation() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    control->stop = true;
    sender->join();
    units.reset();
    queue->reset();
    // An empty result means either closed or timed out, so is_ended afterwards tells which.
    while (request_rx.recv_blocking_for(10s)) {
    }
    EXPECT_TRUE(request_rx.is_ended());  // the decoder thread has ended

    auto picture = latest->take();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1280u);
    ASSERT_EQ(picture->height, 800u);
    // Row 200, column 320 is the middle of the 640 x 400 window, far from edges that compression
    // blurs.
    const auto* centre = &picture->rgba[(std::size_t(200) * 1280 + 320) * 4];
    // Lossy coding and colour conversion shift the values a little, while alpha is not part of the
    // video and must be exact.
    EXPECT_NEAR(centre[0], 255, 12);
    EXPECT_NEAR(centre[1], 0, 12);
    EXPECT_NEAR(centre[2], 0, 12);
    EXPECT_EQ(centre[3], 255);
    runtime.shutdown();
}

}  // namespace
}  // namespace corvane::media
