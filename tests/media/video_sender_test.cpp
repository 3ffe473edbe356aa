#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/waker.hpp"
#include "media/h264_decoder.hpp"
#include "media/video_sender.hpp"
#include "media_test_util.hpp"
#include "support/temp_dir.hpp"

namespace corvane::media {
namespace {

using namespace std::chrono_literals;
using testing::has_idr;
using testing::moving_picture;
using testing::noise_picture;

void clock_sleep(Clock& clock, Duration duration) {
    const Instant deadline = clock.now() + duration;
    auto waker = std::make_shared<Waker>();
    auto timer = clock.call_at(deadline, [waker] { waker->wake(); });
    while (clock.now() < deadline) waker->wait_blocking();
}

// A screen whose opens, grabs and pictures the test decides.
struct FakeScreen final : ScreenCapture {
    explicit FakeScreen(ManualClock& c) : clock(c) {}
    ManualClock& clock;
    std::mutex mutex;
    std::vector<DisplayInfo> displays{{"FAKE0", 0, 0, 0, 64, 48, true}};
    std::deque<CaptureError> open_failures;  // taken one per open
    std::deque<CaptureError> grab_failures;  // taken one per grab
    bool still = false;      // NoNewFrame (or the same picture in copy mode) after the first picture
    bool copy_mode = false;  // the capturer cannot tell unchanged screens
    bool quiet_at_first = false;  // a new capturer's first grab finds no new picture
    bool noisy = false;           // pictures of noise: large to encode, as a busy desktop's
    std::uint32_t changes = 0;    // on a still screen: pictures that change once more
    std::uint32_t step = 0;
    std::vector<std::int32_t> opened;

    struct Fake final : Capturer {
        FakeScreen& screen;
        DisplayInfo info;
        bool first = true;
        Fake(FakeScreen& s, DisplayInfo d) : screen(s), info(std::move(d)) {}
        Result<GrabOutcome, CaptureError> grab_frame(std::uint32_t timeout_ms) override {
            std::unique_lock lock(screen.mutex);
            if (!screen.grab_failures.empty()) {
                auto error = screen.grab_failures.front();
                screen.grab_failures.pop_front();
                return fail(error);
            }
            if (first && screen.quiet_at_first) {
                first = false;
                lock.unlock();
                clock_sleep(screen.clock, std::chrono::milliseconds(timeout_ms));
                return GrabOutcome::no_new_frame();
            }
            bool still = screen.still && !first;
            if (still && screen.changes > 0) {
                --screen.changes;
                still = false;
            }
            first = false;
            if (still && !screen.copy_mode) {
                lock.unlock();
                clock_sleep(screen.clock, std::chrono::milliseconds(timeout_ms));
                return GrabOutcome::no_new_frame();
            }
            if (!still) ++screen.step;
            if (screen.noisy) return GrabOutcome::new_frame(noise_picture(info.width, info.height, screen.step));
            return GrabOutcome::new_frame(moving_picture(info.width, info.height, screen.step));
        }
        const DisplayInfo& display() const override { return info; }
        std::string backend_name() const override { return "FAKE"; }
        bool detects_changes() const override { return !screen.copy_mode; }
    };

    std::vector<DisplayInfo> list_displays() override {
        std::lock_guard lock(mutex);
        return displays;
    }
    Result<std::unique_ptr<Capturer>, CaptureError> open_capturer(std::int32_t index) override {
        std::lock_guard lock(mutex);
        opened.push_back(index);
        if (!open_failures.empty()) {
            auto error = open_failures.front();
            open_failures.pop_front();
            return fail(error);
        }
        if (index < 0 || index >= std::int32_t(displays.size())) return fail(CaptureError::monitor_gone());
        return std::unique_ptr<Capturer>(std::make_unique<Fake>(*this, displays[std::size_t(index)]));
    }
};

struct Written {
    Instant at;
    AccessUnit unit;
    Duration duration;
};

struct SenderFixture : ::testing::Test {
    corvane::testing::TempDir app_data;
    ManualClock clock;
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>(clock);
    std::shared_ptr<VideoControl> control = std::make_shared<VideoControl>();
    Receiver<VideoStatus> statuses;
    std::mutex mutex;
    std::vector<Written> written;
    std::string write_error;  // empty: writes succeed
    std::atomic<bool> finished{false};
    std::thread thread;

    void SetUp() override { setenv("APPDATA", app_data.path().c_str(), 1); }

    // A still 640×480 screen of noise (each picture is large for the encoder), until the first picture
    // has gone out.
    void start_on_a_still_noisy_screen() {
        screen->displays = {{"FAKE0", 0, 0, 0, 640, 480, true}};
        screen->still = true;
        screen->noisy = true;
        start();
        drive_until([&] { return units() >= 1; });
    }

    void start() {
        auto [tx, rx] = make_unbounded_channel<VideoStatus>();
        statuses = std::move(rx);
        VideoSenderContext context{screen, control, std::move(tx),
                                   [this](const AccessUnit& unit, Duration duration) -> Result<void, std::string> {
                                       std::lock_guard lock(mutex);
                                       written.push_back({clock.now(), unit, duration});
                                       if (write_error.empty()) return {};
                                       return fail(write_error);
                                   },
                                   &clock};
        thread = std::thread([this, context = std::move(context)]() mutable {
            video_sender_thread(std::move(context));
            finished = true;
        });
    }

    // Moves the clock in small steps whenever the sender waits on it, until `done` holds.
    template <class Pred>
    void drive_until(Pred done, Duration step = 1ms) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the sender never got there";
            if (clock.pending_timers() > 0) clock.advance(step);
            else std::this_thread::yield();
        }
    }
    std::size_t units() {
        std::lock_guard lock(mutex);
        return written.size();
    }
    std::vector<Written> units_copy() {
        std::lock_guard lock(mutex);
        return written;
    }
    void stop() {
        control->stop = true;
        drive_until([&] { return finished.load(); });
        thread.join();
    }
    void TearDown() override {
        if (thread.joinable()) stop();
    }
    std::string log_text() {
        std::ifstream log(app_data.path() / "Corvane" / "corvane.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }
    std::vector<std::string> status_texts() {
        std::vector<std::string> out;
        while (auto status = statuses.try_recv()) {
            if (auto* source = std::get_if<VideoStatus::Source>(&status->value))
                out.push_back("Source " + source->display.name + " " + std::to_string(source->display.index) + " " + source->backend +
                              " " + std::to_string(source->display_count));
            else
                out.push_back(std::get<VideoStatus::Failed>(status->value).text);
        }
        return out;
    }
};

TEST_F(SenderFixture, RepeatedFailuresAreSentOnceUntilACaptureStartSucceeds) {
    const auto gone = CaptureError::other("sem tela");
    screen->open_failures = {gone, gone};
    start();
    drive_until([&] { return units() >= 2; });
    {
        std::lock_guard lock(screen->mutex);
        screen->open_failures = {gone};
    }
    control->reselect = true;
    const auto before = units();
    drive_until([&] { return units() >= before + 2; });
    {
        std::lock_guard lock(screen->mutex);
        screen->grab_failures = {CaptureError::other("XShmGetImage falhou")};
    }
    const auto again = units();
    drive_until([&] { return units() >= again + 2; }, 5ms);
    stop();
    const std::string failed = "não foi possível capturar a área de trabalho: sem tela";
    EXPECT_EQ(status_texts(), (std::vector<std::string>{
                                  failed, "Source FAKE0 0 FAKE 1", failed, "Source FAKE0 0 FAKE 1",
                                  "não foi possível capturar a área de trabalho: XShmGetImage falhou. Tentando novamente…",
                                  "Source FAKE0 0 FAKE 1"}));
    // Every capture start is followed by a keyframe.
    EXPECT_TRUE(has_idr(units_copy().front().unit));
}

TEST_F(SenderFixture, AMissingDisplayFallsBackToTheFirst) {
    screen->displays.push_back({"FAKE1", 1, 64, 0, 32, 24, false});
    screen->quiet_at_first = true;
    control->display_index = 5;
    start();
    drive_until([&] { return units() >= 1; });
    EXPECT_EQ(control->display_index, 0);
    control->display_index = 1;
    const auto before = units();
    drive_until([&] { return units() >= before + 2; });
    stop();
    EXPECT_EQ(screen->opened, (std::vector<std::int32_t>{5, 0, 1}));
    EXPECT_EQ(status_texts(), (std::vector<std::string>{"Source FAKE0 0 FAKE 2", "Source FAKE1 1 FAKE 2"}));
    // The other display's last picture is not sent while the new one has none yet.
    auto decoder = create_h264_decoder().value();
    auto first_of_new_display = decoder.decode(units_copy().at(before).unit);
    ASSERT_TRUE(first_of_new_display.picture);
    EXPECT_EQ(first_of_new_display.picture->width, 32);
}

TEST_F(SenderFixture, ProfileChangesRebuildTheEncoderOnlyWhenTheValuesChange) {
    control->remote_profile = 3;
    start();
    drive_until([&] { return units() >= 5; });
    control->remote_profile = 0;  // auto follows auto_profile 3: the same values as normal
    const auto same_from = units();
    drive_until([&] { return units() >= same_from + 5; });
    control->remote_profile = 1;
    const auto limited_from = units();
    drive_until([&] { return units() >= limited_from + 4; }, 5ms);
    stop();

    const auto all = units_copy();
    auto decoder = create_h264_decoder().value();
    std::vector<std::int32_t> widths;
    for (const auto& w : all) {
        auto decoded = decoder.decode(w.unit);
        ASSERT_FALSE(decoded.failed);
        widths.push_back(decoded.picture ? decoded.picture->width : -1);
    }
    EXPECT_TRUE(has_idr(all[0].unit));
    // The second picture of an encoder restarts the stream when its threads are set up.
    for (std::size_t i = 2; i < limited_from; ++i) EXPECT_FALSE(has_idr(all[i].unit)) << i;
    std::size_t first_small = 0;
    while (first_small < widths.size() && widths[first_small] != 40) ++first_small;
    ASSERT_LT(first_small, widths.size());
    EXPECT_TRUE(has_idr(all[first_small].unit));
    EXPECT_EQ(widths.back(), 40);  // 64 × 48 / 1.6
    EXPECT_EQ(all.front().duration, 33ms);
    EXPECT_EQ(all.back().duration, 83ms);
}

TEST_F(SenderFixture, AStillScreenIsResentEverySecondAndKeyframesComeOnRequest) {
    for (bool copy_mode : {false, true}) {
        SCOPED_TRACE(copy_mode ? "copy mode" : "change detection");
        screen->still = true;
        screen->copy_mode = copy_mode;
        control->stop = false;
        finished = false;
        written.clear();
        start();
        drive_until([&] { return units() >= 4; });
        control->keyframe_requested = true;
        drive_until([&] { return units() >= 5; });
        stop();
        const auto all = units_copy();
        for (std::size_t i = 1; i < 4; ++i) {
            const auto gap = all[i].at - all[i - 1].at;
            EXPECT_GE(gap, 1s);
            EXPECT_LT(gap, 1100ms);
            if (i > 1) {
                EXPECT_FALSE(has_idr(all[i].unit));
            }
        }
        EXPECT_TRUE(has_idr(all[4].unit));
        EXPECT_LT(all[4].at - all[3].at, 100ms);
    }
}

TEST_F(SenderFixture, FailedWritesAreLoggedOnceAndAskForKeyframesAfterTheGracePeriod) {
    write_error = "o codec de vídeo H.264 não foi negociado com o outro computador";
    start();
    const Instant started = clock.now();
    drive_until([&] { return clock.now() - started > 3s; }, 5ms);
    stop();
    const auto all = units_copy();
    std::size_t after_grace = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i - 1].at - started <= 2s) {
            if (i > 1) {
                EXPECT_FALSE(has_idr(all[i].unit)) << i;
            }
        } else {
            ++after_grace;
            EXPECT_TRUE(has_idr(all[i].unit)) << i;
            EXPECT_GE(all[i].at - all[i - 1].at, 200ms);
        }
    }
    EXPECT_GE(after_grace, 2u);
    const std::string text = log_text();
    const std::string line = "vídeo: envio falhou: " + write_error;
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(text.find("primeiro quadro enviado"), std::string::npos);
}

TEST_F(SenderFixture, AChangedPictureTheEncoderSkippedIsEncodedAgainAtTheNextTick) {
    // Noise fills the encoder's budget: after a large picture its rate control skips the next ones.
    start_on_a_still_noisy_screen();
    bool some_change_was_skipped = false;
    for (int change = 0; change < 3; ++change) {
        SCOPED_TRACE(change);
        const auto before = units();
        const Instant changed_at = clock.now();
        {
            std::lock_guard lock(screen->mutex);
            screen->changes = 1;
        }
        drive_until([&] { return units() > before; });
        const Duration waited = units_copy().back().at - changed_at;
        // Not left for the resend of an unchanged screen, a second after the last write.
        EXPECT_LT(waited, 500ms);
        if (waited > 40ms) some_change_was_skipped = true;
    }
    stop();
    EXPECT_TRUE(some_change_was_skipped) << "the encoder skipped nothing: the fixture no longer shows a skip";
}

TEST_F(SenderFixture, ThePeersRequestsForOneLossGetOneKeyframe) {
    struct Case {
        const char* name;
        std::uint32_t round_trip_ms;
        Duration answered_for;  // the peer's requests within this time after a keyframe are answered by it
    };
    for (const Case& c : {Case{"near peer", 1, 150ms}, Case{"far peer", 400, 400ms}}) {
        SCOPED_TRACE(c.name);
        control->stop = false;
        finished = false;
        written.clear();
        control->round_trip_ms = c.round_trip_ms;
        start();
        drive_until([&] { return units() >= 3; });
        // The sender's own first keyframe is old enough not to answer the peer's first request.
        const Instant started_at = units_copy().front().at;
        drive_until([&] { return clock.now() >= started_at + c.answered_for; });

        auto keyframes_from = [&](std::size_t from) {
            std::size_t count = 0;
            const auto all = units_copy();
            for (std::size_t i = from; i < all.size(); ++i) count += has_idr(all[i].unit) ? 1 : 0;
            return count;
        };
        // The first request is served at the next tick.
        const auto asked = units();
        control->peer_keyframe_requested = true;
        drive_until([&] { return keyframes_from(asked) == 1; });
        const Instant keyframe_at = units_copy().back().at;
        // The same loss reported again, by the other signal and by the decoder: no second keyframe.
        for (Duration later : {Duration(10ms), c.answered_for - 20ms}) {
            drive_until([&] { return clock.now() >= keyframe_at + later; });
            control->peer_keyframe_requested = true;
            const auto after = units();
            drive_until([&] { return units() >= after + 2; });
            EXPECT_FALSE(control->peer_keyframe_requested.load());
        }
        EXPECT_EQ(keyframes_from(asked), 1u);
        // A request of the program's own is never merged.
        const auto own_from = units();
        control->keyframe_requested = true;
        drive_until([&] { return keyframes_from(own_from) == 1; });
        const Instant own_keyframe_at = units_copy().back().at;
        // A loss after the keyframe had time to arrive is a new loss.
        drive_until([&] { return clock.now() >= own_keyframe_at + c.answered_for; });
        const auto new_loss_from = units();
        control->peer_keyframe_requested = true;
        drive_until([&] { return keyframes_from(new_loss_from) == 1; });
        stop();
        // The host's log counts the keyframes the peer's losses cost: one line for each of the two.
        std::size_t answered = 0;
        std::istringstream lines(log_text());
        for (std::string line; std::getline(lines, line);)
            answered += line.find("vídeo: quadro-chave enviado a pedido do convidado (") != std::string::npos;
        EXPECT_EQ(answered, 2u);
        std::filesystem::remove(app_data.path() / "Corvane" / "corvane.log");
    }
}

TEST_F(SenderFixture, APeersRequestWhileTheStreamsFirstKeyframeIsStillOnItsWayIsAnsweredByIt) {
    // A still screen of noise: its keyframe is hundreds of kB, a good part of a second at 4 Mbit/s.
    start_on_a_still_noisy_screen();
    const Written first = units_copy().front();
    ASSERT_TRUE(has_idr(first.unit));
    const Duration transfer = std::chrono::milliseconds(first.unit.data.size() * 8 * 1000 / 4000000);
    ASSERT_GT(transfer, 100ms) << "the fixture's keyframe is too small to show the wait";
    auto keyframes = [&] {
        std::size_t count = 0;
        for (const auto& written_unit : units_copy()) count += has_idr(written_unit.unit) ? 1 : 0;
        return count;
    };
    // Asked before the keyframe can have arrived whole: it answers the request.
    drive_until([&] { return clock.now() >= first.at + transfer + 100ms; });
    control->peer_keyframe_requested = true;
    drive_until([&] { return !control->peer_keyframe_requested.load(); });
    const Instant asked_at = clock.now();
    drive_until([&] { return clock.now() >= asked_at + 100ms; });
    EXPECT_EQ(keyframes(), 1u);
    // Asked once it has arrived and a round trip has passed: a new loss, a new keyframe.
    drive_until([&] { return clock.now() >= first.at + transfer + 170ms; });
    control->peer_keyframe_requested = true;
    drive_until([&] { return keyframes() == 2; });
    EXPECT_LT(units_copy().back().at - first.at, transfer + 500ms) << "not an answer: the periodic keyframe";
    // A later keyframe, once the rate control allows a large one again, may itself have been lost in the
    // loss the peer reports: a request a round trip after it gets a new one.
    const Instant second_at = units_copy().back().at;
    drive_until([&] { return clock.now() >= second_at + 2s; });
    control->peer_keyframe_requested = true;
    drive_until([&] { return keyframes() == 3; });
    const Written later = units_copy().back();
    ASSERT_GT(later.unit.data.size() * 8 * 1000 / 4000000, 100u) << "the later keyframe is too small to show it";
    drive_until([&] { return clock.now() >= later.at + 170ms; });
    control->peer_keyframe_requested = true;
    drive_until([&] { return keyframes() == 4; });
    EXPECT_LT(units_copy().back().at - later.at, 500ms) << "not an answer: the periodic keyframe";
}

}  // namespace
}  // namespace corvane::media
