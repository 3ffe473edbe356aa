/*
 * Checks the parts of screen capture that need no screen: ordering a monitor list, wording capture
 * errors and drawing the pointer into a BGRA frame. The inputs are made up by hand and the results
 * compared as plain values. The pointer tests start from an even grey frame, draw into it or a
 * copy, and then look at single pixels or count those that differ, so a shift by one row or column
 * shows up as a wrong number. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include "media/cursor_overlay.hpp"
#include "media/screen_capture.hpp"

#include <cstring>

namespace corvane::media {
namespace {

using Monitors = Result<std::vector<MonitorEntry>, std::string>;

std::vector<std::string> names(const std::vector<DisplayInfo>& displays) {
    std::vector<std::string> out;
    // Joins name and index, so one comparison covers both the order and the numbering.
    for (const auto& d : displays) out.push_back(d.name + "@" + std::to_string(d.index));
    return out;
}

TEST(DisplayList, OrdersPrimaryThenXThenY) {
    struct Case {
        std::vector<MonitorEntry> monitors;
        std::vector<std::string> expected;
    };
    // An entry is name, left, top, right, bottom. The one at (0, 0) goes first, ahead of LEFT at x
    // = -1920. A and B share a position and keep their given order. Leading backslashes and dots
    // are stripped from the names.
    const Case cases[] = {
        {{{"LEFT", -1920, 0, 0, 1080}, {"MAIN", 0, 0, 1920, 1080}}, {"MAIN@0", "LEFT@1"}},
        {{{"MAIN", 0, 0, 1920, 1080}, {"LOW", 1920, 500, 3000, 1500}, {"HIGH", 1920, -300, 3000, 400}},
         {"MAIN@0", "HIGH@1", "LOW@2"}},
        {{{"A", 1920, 0, 3840, 1080}, {"B", 1920, 0, 3840, 1080}, {"C", 0, 0, 1920, 1080}}, {"C@0", "A@1", "B@2"}},
        {{{"\\\\.\\DISPLAY2", 0, 0, 800, 600}}, {"DISPLAY2@0"}},
        {{{"\\\\.\\\\\\.\\X", 5, 5, 805, 605}}, {"X@0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(order_displays(Monitors(c.monitors), 1, 1)), c.expected);
}

TEST(DisplayList, RectangleAndPrimaryFlag) {
    // The right edge 1900 lies left of the left edge 1920, so the width is clamped to 0 instead of
    // becoming -20. The height is 1090 - 10 = 1080.
    const auto displays = order_displays(Monitors(std::vector<MonitorEntry>{{"R", 1920, 10, 1900, 1090}}), 0, 0);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0], (DisplayInfo{"R", 0, 1920, 10, 0, 1080, false}));
}

TEST(DisplayList, FallsBackToTheWholeScreen) {
    EXPECT_EQ(order_displays(fail(std::string("sem RandR")), 1280, 800),
              (std::vector<DisplayInfo>{{"Tela principal", 0, 0, 0, 1280, 800, true}}));
    // An empty list is treated like a failed one, and the height of 0 is raised to 1.
    EXPECT_EQ(order_displays(Monitors(std::vector<MonitorEntry>{}), 1, 0),
              (std::vector<DisplayInfo>{{"Tela principal", 0, 0, 0, 1, 1, true}}));
}

TEST(CaptureError, Texts) {
    EXPECT_EQ(CaptureError::monitor_gone().text(), "o monitor solicitado não existe mais");
    EXPECT_EQ(CaptureError::other("XGetImage falhou").text(),
              "não foi possível capturar a área de trabalho: XGetImage falhou");
    EXPECT_EQ((CaptureError{CaptureError::Kind::Wayland, {}}.text()),
              "esta sessão Linux usa Wayland; a captura nativa exige uma sessão X11");
    EXPECT_EQ((CaptureError{CaptureError::Kind::Unsupported, {}}.text()),
              "a captura nativa não está disponível nesta plataforma");
}

BgraFrame grey(std::uint32_t w, std::uint32_t h) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4, 100), w, h};
    for (std::size_t i = 3; i < f.data.size(); i += 4) f.data[i] = 255;
    return f;
}

int changed_pixels(const BgraFrame& a, const BgraFrame& b) {
    int n = 0;
    // Compares whole pixels of four bytes; both frames must have the same size.
    for (std::size_t i = 0; i < a.data.size(); i += 4)
        if (std::memcmp(&a.data[i], &b.data[i], 4) != 0) ++n;
    return n;
}

// An opaque white 64 × 64 pointer picture with its hotspot at (10, 10).
PointerImage white_square() {
    return PointerImage{64, 64, 10, 10, std::vector<std::uint32_t>(64 * 64, 0xFFFFFFFFu)};
}

TEST(CursorOverlay, PointerImageIsClippedAtTheFrameEdges) {
    struct Case {
        std::int32_t x, y;  // pointer position on a 100 × 80 display at (1000, 50)
        int changed;
    };
    // The picture's corner is pointer minus display origin minus hotspot: (1030 - 1000 - 10, 70 -
    // 50 - 10) = (20, 10) in the first case. At x = 947 it is -63, so one of the 64 columns
    // reaches the frame.
    const Case cases[] = {
        {1030, 70, 64 * 64},            // fully inside
        {1005, 55, 59 * 59},            // drawn from (-5, -5)
        {946, 60, 0},                   // box starts 64 left of the frame: passes the test, nothing lands
        {947, 60, 1 * 64},              // one column lands
        {1000 + 100 + 9, 60, 1 * 64},   // box starts on the last column
        {1000 + 100 + 10, 60, 0},       // box starts right of the frame
        {1050, 50 + 80 + 10, 0},        // below the frame
    };
    for (const auto& c : cases) {
        const BgraFrame before = grey(100, 80);
        BgraFrame after = before;
        draw_cursor(after, 1000, 50, PointerState{true, c.x, c.y, white_square()});
        EXPECT_EQ(changed_pixels(before, after), c.changed) << c.x << "," << c.y;
        for (std::size_t i = 3; i < after.data.size(); i += 4) ASSERT_EQ(after.data[i], 255);
    }
}

TEST(CursorOverlay, BlendsPremultipliedPixelsAndKeepsAlpha) {
    BgraFrame frame = grey(4, 4);
    for (std::size_t i = 3; i < frame.data.size(); i += 4) frame.data[i] = 255;
    // Half-transparent black, fully transparent, opaque red.
    PointerImage image{3, 1, 0, 0, {0x80000000u, 0x00000000u, 0xFFFF0000u}};
    draw_cursor(frame, 0, 0, PointerState{true, 1, 1, image});
    const auto px = [&](int x, int y) { return &frame.data[(std::size_t(y) * 4 + x) * 4]; };
    // Alpha 0x80 leaves 127/255 of the background: (12700 + 127) / 255 = 50, the added 127 being
    // for rounding. Black itself adds nothing.
    EXPECT_EQ(px(1, 1)[0], (100 * 127 + 127) / 255);
    EXPECT_EQ(px(2, 1)[0], 100);
    // Red sits in byte 2 because a pixel is stored as blue, green, red, alpha.
    EXPECT_EQ(px(3, 1)[2], 255);
    EXPECT_EQ(px(3, 1)[0], 0);
    EXPECT_EQ(px(3, 1)[3], 255);
}

TEST(CursorOverlay, HiddenPointerLeavesTheFrame) {
    const BgraFrame before = grey(50, 50);
    BgraFrame after = before;
    draw_cursor(after, 0, 0, PointerState{false, 10, 10, white_square()});
    draw_cursor(after, 0, 0, PointerState{false, 10, 10, std::nullopt});
    EXPECT_EQ(after.data, before.data);
}

TEST(CursorOverlay, BuiltInArrowIgnoresTheHotspotAndClips) {
    BgraFrame frame = grey(20, 20);
    draw_cursor(frame, 0, 0, PointerState{true, 5, 5, std::nullopt});
    // Reading blue alone is enough, as black, white and the grey of 100 have equal channels.
    auto at = [&](int x, int y) { return frame.data[(std::size_t(y) * 20 + x) * 4]; };
    EXPECT_EQ(at(5, 5), 0);     // the tip
    EXPECT_EQ(at(6, 7), 255);   // row 2, column 1: white
    EXPECT_EQ(at(7, 7), 0);     // row 2, column 2: black
    EXPECT_EQ(at(8, 7), 100);   // transparent
    EXPECT_EQ(at(15, 15), 0);   // row 10, column 10
    EXPECT_EQ(at(4, 5), 100);

    // Near the bottom-right corner only the part inside is drawn.
    BgraFrame corner = grey(20, 20);
    // The arrow starts at (18, 18), so 2 × 2 pixels of it fit: one X of the first row and two of
    // the second make the 3 changed pixels.
    draw_cursor(corner, 100, 100, PointerState{true, 118, 118, std::nullopt});
    EXPECT_EQ(corner.data[(18 * 20 + 18) * 4], 0);
    EXPECT_EQ(corner.data[(19 * 20 + 18) * 4], 0);
    EXPECT_EQ(corner.data[(19 * 20 + 19) * 4], 0);
    EXPECT_EQ(changed_pixels(grey(20, 20), corner), 3);

    // Every row string is 11 columns wide and the pattern has the documented shape.
    int black = 0, white = 0;
    for (const char* row : builtin_arrow_rows) {
        ASSERT_EQ(std::strlen(row), 11u);
        for (const char* p = row; *p; ++p) black += *p == 'X', white += *p == '.';
    }
    EXPECT_EQ(black, 43);
    EXPECT_EQ(white, 54);
}

}  // namespace
}  // namespace corvane::media
