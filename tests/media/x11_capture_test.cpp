/*
 * Runs the X11 capturers against live X servers and judges the pictures by the colour of pixels at
 * known places. Most tests share one 1280×800 screen with a red and a blue window; they open a
 * capturer by display index, grab, and compare. Both backends, shared memory and plain X11, go
 * through the same checks where they should agree. Tests that need another depth, a dying server
 * or a changing monitor layout start their own server and restore DISPLAY afterwards, because the
 * capturer finds its server through that variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "media/linux/x11_capture.hpp"
#include "x11_test_screen.hpp"

namespace corvane::media {
namespace {

using testing::ColouredScreen;

constexpr unsigned long red = 0xFF0000, blue = 0x0000FF, green = 0x00FF00;

// The screen is static, so the whole suite shares one server. Red covers x 100 to 299 and y 100 to
// 249, blue x 700 to 849 and y 300 to 449; the coordinates in the tests depend on these numbers.
struct X11Capture : ::testing::Test {
    static inline std::unique_ptr<ColouredScreen> screen;
    static inline Window red_window = 0;

    static void SetUpTestSuite() {
        screen = std::make_unique<ColouredScreen>();
        red_window = screen->add_window(100, 100, 200, 150, red);
        screen->add_window(700, 300, 150, 150, blue);
    }
    static void TearDownTestSuite() { screen.reset(); }
    // Undoes what an earlier test left on the shared screen, such as a green window, and parks the
    // pointer outside both windows so that it does not cover a sampled pixel.
    void SetUp() override {
        screen->repaint(red_window, red);
        screen->move_pointer(1200, 700);
    }

    // Packs the stored B, G, R, A bytes into 0xAARRGGBB: bytes 00 00 FF FF read as 0xFFFF0000,
    // opaque red. Rows are taken to be width × 4 bytes with no padding, and x and y must lie
    // inside the frame.
    static std::uint32_t pixel(const BgraFrame& f, std::uint32_t x, std::uint32_t y) {
        const auto* p = &f.data[(std::size_t(y) * f.width + x) * 4];
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    // Takes one picture out of the outcome. ASSERT macros cannot be used in a function that
    // returns a value, so a failure, or an outcome without a picture, is recorded and an empty
    // frame returned.
    static BgraFrame grab(Capturer& capturer, std::uint32_t timeout_ms = 100) {
        auto outcome = capturer.grab_frame(timeout_ms);
        EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().text());
        if (!outcome.ok() || outcome->kind != GrabOutcome::Kind::Frame) {
            ADD_FAILURE() << "no picture";
            return {};
        }
        return std::move(outcome->frame);
    }
};

// The name "screen" comes from the server's monitor list; the fallback for a failed list would be
// called "Tela principal".
TEST_F(X11Capture, RandrListsTheScreen) {
    const auto displays = make_x11_screen_capture()->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0], (DisplayInfo{"screen", 0, 0, 0, 1280, 800, true}));
}

TEST_F(X11Capture, BothBackendsGiveTheWindowColoursWithOpaqueAlpha) {
    struct Case {
        bool shm;
        const char* backend;
        bool detects_changes;
    };
    // Only the shared-memory backend can tell an unchanged screen; the plain one reports that it
    // cannot.
    for (const Case c : {Case{true, "XShm", true}, Case{false, "X11", false}}) {
        SCOPED_TRACE(c.backend);
        auto opened = make_x11_screen_capture(X11CaptureOptions{c.shm, {}})->open_capturer(0);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        auto& capturer = **opened;
        EXPECT_EQ(capturer.backend_name(), c.backend);
        EXPECT_EQ(capturer.detects_changes(), c.detects_changes);
        const BgraFrame frame = grab(capturer);
        ASSERT_EQ(frame.width, 1280u);
        ASSERT_EQ(frame.height, 800u);
        ASSERT_EQ(frame.data.size(), 1280u * 800 * 4);
        // The first and last pixel of the red window, which catch a picture shifted by a single
        // row or column.
        EXPECT_EQ(pixel(frame, 100, 100), 0xFFFF0000u);
        EXPECT_EQ(pixel(frame, 299, 249), 0xFFFF0000u);
        EXPECT_EQ(pixel(frame, 775, 375), 0xFF0000FFu);
        // One step past the window's corner. The mask drops alpha, so that only the colour is
        // compared.
        EXPECT_NE(pixel(frame, 300, 250) & 0xFFFFFF, 0xFF0000u);
        for (std::size_t i = 3; i < frame.data.size(); i += 4) ASSERT_EQ(frame.data[i], 255) << i;
    }
}

TEST_F(X11Capture, BothBackendsFillAHandedBackPictureAgain) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "XShm" : "X11");
        auto opened = make_x11_screen_capture(X11CaptureOptions{shm, {}})->open_capturer(0);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        auto& capturer = **opened;
        BgraFrame first = grab(capturer);
        // The address is noted before the move, to show later that the second picture reuses the
        // same memory.
        const std::uint8_t* storage = first.data.data();
        capturer.recycle(std::move(first));
        // Painted after the buffer is handed back, so green can only come from a new read and not
        // from old contents.
        screen->repaint(red_window, green);
        const BgraFrame second = grab(capturer);
        EXPECT_EQ(second.data.data(), storage);
        EXPECT_EQ(pixel(second, 150, 150), 0xFF00FF00u);
        EXPECT_EQ(pixel(second, 775, 375), 0xFF0000FFu);
        // SetUp runs once per test, not per loop round, so the second backend needs red restored
        // here.
        screen->repaint(red_window, red);
    }
}

TEST_F(X11Capture, ShmReportsUnchangedScreensAndSeesDrawingAndPointerMoves) {
    auto opened = make_x11_screen_capture()->open_capturer(0);
    ASSERT_TRUE(opened.ok());
    auto& capturer = **opened;
    // The first grab uses up the initial picture; without it the next one would not find an
    // unchanged screen.
    grab(capturer);
    auto still = capturer.grab_frame(50);
    ASSERT_TRUE(still.ok());
    EXPECT_EQ(still->kind, GrabOutcome::Kind::NoNewFrame);

    screen->repaint(red_window, green);
    EXPECT_EQ(pixel(grab(capturer), 150, 150), 0xFF00FF00u);

    // No window is redrawn by this, so a capturer that watched drawing alone would report no new
    // picture.
    screen->move_pointer(1000, 600);
    const BgraFrame moved = grab(capturer);  // only the pointer moved
    EXPECT_EQ(pixel(moved, 150, 150), 0xFF00FF00u);
}

TEST_F(X11Capture, ThePointerIsDrawnAtItsPosition) {
    // The centre of the red window, so the pointer has plain red all around it.
    screen->move_pointer(200, 175);
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "XShm" : "X11");
        auto opened = make_x11_screen_capture(X11CaptureOptions{shm, {}})->open_capturer(0);
        ASSERT_TRUE(opened.ok());
        const BgraFrame frame = grab(**opened);
        // Counts non-red pixels in a 30×30 square around the pointer. The limit is low because the
        // cursor's exact shape is not part of the check; the two pixels tested afterwards must
        // stay red.
        int differing = 0;
        for (std::uint32_t y = 160; y < 190; ++y)
            for (std::uint32_t x = 185; x < 215; ++x) differing += pixel(frame, x, y) != 0xFFFF0000u;
        EXPECT_GT(differing, 10);
        EXPECT_EQ(pixel(frame, 120, 120), 0xFFFF0000u);
        EXPECT_EQ(pixel(frame, 260, 230), 0xFFFF0000u);
    }
}

TEST_F(X11Capture, MonitorsFromAnotherSourceAreOrderedAndCapturedAtTheirOrigin) {
    X11CaptureOptions options;
    options.monitors = [] {
        // Entries give left, top, right and bottom edges, not sizes: 640 to 1280 is a width of
        // 640. The right monitor is listed first on purpose, since indexes must follow position
        // and not the order of the source.
        return Result<std::vector<MonitorEntry>, std::string>(
            std::vector<MonitorEntry>{{"DIREITA", 640, 0, 1280, 800}, {"ESQUERDA", 0, 0, 640, 800}});
    };
    for (bool shm : {true, false}) {
        options.use_shm = shm;
        auto capture = make_x11_screen_capture(options);
        const auto displays = capture->list_displays();
        ASSERT_EQ(displays.size(), 2u);
        EXPECT_EQ(displays[0], (DisplayInfo{"ESQUERDA", 0, 0, 0, 640, 800, true}));
        EXPECT_EQ(displays[1], (DisplayInfo{"DIREITA", 1, 640, 0, 640, 800, false}));
        auto right = capture->open_capturer(1);
        ASSERT_TRUE(right.ok());
        EXPECT_EQ((*right)->display().name, "DIREITA");
        const BgraFrame frame = grab(**right);
        ASSERT_EQ(frame.width, 640u);
        // Frame coordinates start at the monitor's own origin: screen x 700 is column 60 here, the
        // left edge of the blue window.
        EXPECT_EQ(pixel(frame, 700 - 640, 300), 0xFF0000FFu);
        // One past the last index, and one below the first.
        for (int index : {2, -1}) {
            auto missing = capture->open_capturer(index);
            ASSERT_FALSE(missing.ok());
            EXPECT_EQ(missing.error().kind, CaptureError::Kind::MonitorGone);
        }
    }
}

// Index 0 must remain usable without a monitor list, while index 1 is still reported as gone and
// not mapped to the whole screen.
TEST_F(X11Capture, AFailedMonitorListFallsBackToTheWholeScreen) {
    X11CaptureOptions options;
    options.monitors = [] { return Result<std::vector<MonitorEntry>, std::string>(fail(std::string("sem RandR"))); };
    auto capture = make_x11_screen_capture(options);
    EXPECT_EQ(capture->list_displays(), (std::vector<DisplayInfo>{{"Tela principal", 0, 0, 0, 1280, 800, true}}));
    auto opened = capture->open_capturer(0);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(grab(**opened).width, 1280u);
    EXPECT_EQ(capture->open_capturer(1).error().kind, CaptureError::Kind::MonitorGone);
}

// Sets or, for a null value, unsets an environment variable until the end of the scope. The
// optional keeps "was not set" apart from "was empty", so that the destructor restores either
// state.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value) setenv(name.c_str(), value, 1);
        else unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// Without DISPLAY the message depends on WAYLAND_DISPLAY: when set, the user is told that the
// session type is the cause, otherwise that the connection failed.
TEST_F(X11Capture, NoXServerIsReported) {
    {
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        auto opened = make_x11_screen_capture()->open_capturer(0);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().text(), "esta sessão Linux usa Wayland; a captura nativa exige uma sessão X11");
    }
    {
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        auto capture = make_x11_screen_capture();
        // Listing has no error to return, so it still gives one entry, with a 1×1 size in place of
        // the unknown one.
        EXPECT_EQ(capture->list_displays(), (std::vector<DisplayInfo>{{"Tela principal", 0, 0, 0, 1, 1, true}}));
        auto opened = capture->open_capturer(0);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().text(), "não foi possível capturar a área de trabalho: XOpenDisplay falhou");
    }
}

TEST_F(X11Capture, ScreensOfOtherDepthsAreCopiedPixelByPixel) {
    // Declared before the server, hence destroyed after it: DISPLAY gets its old value back last.
    ScopedEnv keep("DISPLAY", std::getenv("DISPLAY"));
    corvane::testing::XvfbServer server(320, 240, 16);
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    // At 16 bits red has the top five bits, so 0xF800 is full red and must widen to 0xFF, not
    // 0xF8.
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0xF800);  // red
    XMapWindow(display, window);
    // The capturer reads over another connection, so the server must have handled the window
    // requests before it opens.
    XSync(display, False);
    auto opened = make_x11_screen_capture()->open_capturer(0);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ((*opened)->backend_name(), "X11");  // the shared image takes 32-bit pixels only
    const BgraFrame frame = grab(**opened);
    ASSERT_EQ(frame.width, 320u);
    EXPECT_EQ(pixel(frame, 50, 50), 0xFFFF0000u);
    opened->reset();
    XCloseDisplay(display);
}

// Xlib's default reaction to a broken connection ends the process, so reaching the checks after
// the server's death is itself part of the result.
TEST_F(X11Capture, ALostServerIsAFailureNotAnExit) {
    for (bool shm : {true, false}) {
        std::unique_ptr<Capturer> capturer;
        {
            ScopedEnv keep("DISPLAY", std::getenv("DISPLAY"));
            auto doomed = std::make_unique<corvane::testing::XvfbServer>(320, 240, 24);
            auto opened = make_x11_screen_capture(X11CaptureOptions{shm, {}})->open_capturer(0);
            ASSERT_TRUE(opened.ok());
            // Moved to the outer variable so that the capturer outlives its server.
            capturer = std::move(opened).value();
            grab(*capturer);
        }  // the server is gone
        auto outcome = capturer->grab_frame(50);
        ASSERT_FALSE(outcome.ok());
        // Not MonitorGone: losing the server says nothing about the chosen display.
        EXPECT_EQ(outcome.error().kind, CaptureError::Kind::Other);
        // Tearing down a capturer whose server is dead must not end the process either.
        capturer.reset();
    }
}

// XRandR monitors on a server of the test's own, changed while capturers run: a monitor that moves or
// goes away is gone for its capturer; one opened anew for the index finds the monitor where it is now.
TEST_F(X11Capture, MonitorLayoutChangesReachTheSharedMemoryCapturer) {
    ScopedEnv keep("DISPLAY", std::getenv("DISPLAY"));
    ColouredScreen own;
    // Green and blue fill the upper and lower right quarters, so the colour at (10, 10) of the
    // monitor tells which position was read.
    own.add_window(640, 0, 640, 400, green);
    own.add_window(640, 400, 640, 400, blue);
    own.set_monitor("DIREITA", 640, 0, 640, 400);
    auto capture = make_x11_screen_capture();
    ASSERT_EQ(capture->list_displays().size(), 2u);

    auto whole = capture->open_capturer(0);
    auto right = capture->open_capturer(1);
    ASSERT_TRUE(whole.ok() && right.ok());
    ASSERT_EQ((*right)->backend_name(), "XShm");
    grab(**whole);
    EXPECT_EQ(pixel(grab(**right), 10, 10), 0xFF00FF00u);

    // Name and size stay the same; the new position alone makes the old capturer's monitor count
    // as gone.
    own.set_monitor("DIREITA", 640, 400, 640, 400);
    auto moved = (*right)->grab_frame(50);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().text(), "o monitor solicitado não existe mais");
    // The whole screen is still there: set up again, then read afresh.
    auto still_there = (*whole)->grab_frame(50);
    ASSERT_TRUE(still_there.ok()) << still_there.error().text();
    // Reopened carries no picture, so the caller has to grab again.
    EXPECT_EQ(still_there->kind, GrabOutcome::Kind::Reopened);
    EXPECT_EQ(grab(**whole).width, 1280u);

    // The same capture object finds the new position, so layouts are looked up at opening and not
    // kept from the first list. Pixel (10, 10) is now screen (650, 410), which is blue.
    auto reopened = capture->open_capturer(1);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ((*reopened)->display(), (DisplayInfo{"DIREITA", 1, 640, 400, 640, 400, false}));
    EXPECT_EQ(pixel(grab(**reopened), 10, 10), 0xFF0000FFu);

    own.delete_monitor("DIREITA");
    auto removed = (*reopened)->grab_frame(50);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().text(), "o monitor solicitado não existe mais");
}

}  // namespace
}  // namespace corvane::media
