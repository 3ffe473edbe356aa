// Placement of the remote picture, pointer fractions, the events that become input messages, the
// wheel, and the upload of published pictures.

#include <gtest/gtest.h>

#include "app/session/remote_picture.hpp"
#include "app/session/remote_screen.hpp"
#include "app/session/remote_screen_input.hpp"
#include "../app_fakes.hpp"
#include "media/video_decoder.hpp"

namespace corvane::app {
namespace {

using namespace input_event;

struct RectCase {
    const char* name;
    ImVec2 texture;
    bool fit;
    // Framebuffer pixels per layout point. Pixel for pixel, a picture's size is divided by it:
    // 1600 pixels at 2 take 800 points.
    float pixels_per_point;
    ImRect expected;
};

TEST(RemoteScreenPlacement, FitsCentredOrPixelForPixelFromTheCorner) {
    const ImRect area(ImVec2(0, 0), ImVec2(960, 600));
    // Fitting takes the smaller of the two ratios: 1920x1080 gives min(960/1920, 600/1080) = 0.5,
    // so 960x540 with (600 - 540) / 2 = 30 left above and below. The huge picture would need
    // 0.0006 but gets 0.01, hence 10000 points a side around the centre (480, 300), starting at
    // -4520. Unfitted, each side is capped at the area by itself, which may change the aspect.
    const RectCase cases[] = {
        {"fitted 1080p: half size, 30 above and below", {1920, 1080}, true, 1, {{0, 30}, {960, 570}}},
        {"fitted small picture grows", {480, 300}, true, 1, {{0, 0}, {960, 600}}},
        {"fitted tall picture: bars left and right", {300, 600}, true, 1, {{330, 0}, {630, 600}}},
        {"1:1 larger than the area: squeezed at the top left", {1920, 1080}, false, 1, {{0, 0}, {960, 600}}},
        {"1:1 smaller: its own size", {800, 400}, false, 1, {{0, 0}, {800, 400}}},
        {"1:1 on a doubled framebuffer", {1600, 1000}, false, 2, {{0, 0}, {800, 500}}},
        {"fitted empty picture: nothing", {0, 0}, true, 1, {{480, 300}, {480, 300}}},
        {"fitted huge picture: never below 0.01", {1e6f, 1e6f}, true, 1, {{-4520, -4700}, {5480, 5300}}},
    };
    for (const auto& c : cases) {
        const ImRect r = place_image(area, c.texture, c.fit, c.pixels_per_point);
        EXPECT_FLOAT_EQ(r.Min.x, c.expected.Min.x) << c.name;
        EXPECT_FLOAT_EQ(r.Min.y, c.expected.Min.y) << c.name;
        EXPECT_FLOAT_EQ(r.Max.x, c.expected.Max.x) << c.name;
        EXPECT_FLOAT_EQ(r.Max.y, c.expected.Max.y) << c.name;
    }
}

TEST(RemoteScreenPlacement, FractionsAreClampedAndEdgesGiveOne) {
    // The picture is 960 by 540 and starts at y = 30, so (480, 300) gives 480/960 and (300 -
    // 30)/540, both 0.5. The point at y = 10 would give a negative fraction and is clamped to 0.
    const ImRect image(ImVec2(0, 30), ImVec2(960, 570));
    struct Case {
        ImVec2 p;
        double x, y;
    } const cases[] = {
        {{0, 30}, 0.0, 0.0},     {{960, 570}, 1.0, 1.0}, {{480, 300}, 0.5, 0.5},
        {{480, 10}, 0.5, 0.0},   {{1000, 600}, 1.0, 1.0}, {{-5, 300}, 0.0, 0.5},
    };
    for (const auto& c : cases) {
        const auto [x, y] = image_fraction(c.p, image);
        EXPECT_DOUBLE_EQ(x, c.x) << c.p.x << "," << c.p.y;
        EXPECT_DOUBLE_EQ(y, c.y) << c.p.x << "," << c.p.y;
    }
    // An empty picture divides by one.
    EXPECT_EQ(image_fraction(ImVec2(10, 10), ImRect(ImVec2(10, 10), ImVec2(10, 10))), std::make_pair(0.0, 0.0));
}

// These two helpers wrap the message kinds as WireInput, so that the tables below can be compared
// directly with what pointer_inputs returns.
WireInput pointer(double x, double y) { return WireInput::Pointer{x, y}; }
WireInput button(MouseButton b, bool down) { return WireInput::Button{b, down}; }

TEST(RemoteScreenInput, EventsBecomeInputsInOrder) {
    // The picture fills (100,100)-(300,300) of a larger area.
    const ImRect image(ImVec2(100, 100), ImVec2(300, 300));
    struct Case {
        const char* name;
        // Holds for the whole list of events, as one frame has one answer to whether the pointer
        // is over the picture.
        bool hovered;
        std::vector<InputEvent> events;
        std::vector<WireInput> expected;
        // The buttons whose press was sent and whose release is still owed to the remote side.
        std::vector<MouseButton> held_after;
    };
    // The picture is 200 points a side, so (200, 150) is (0.5, 0.25). A press sends the position
    // again before its button, so that the click lands in the right place; only moves skip an
    // unchanged position. In the outside case the move is sent clamped to (0, 0), but the press is
    // not taken, and its release has nothing to end.
    const Case cases[] = {
        {"a click inside: position, down, up",
         true,
         {PointerMoved{200, 150}, Button{0, true}, Button{0, false}},
         {pointer(0.5, 0.25), pointer(0.5, 0.25), button(MouseButton::Left, true), button(MouseButton::Left, false)},
         {}},
        {"right and middle map; a fourth button is ignored",
         true,
         {PointerMoved{100, 100}, Button{1, true}, Button{2, true}, Button{3, true}},
         {pointer(0, 0), pointer(0, 0), button(MouseButton::Right, true), pointer(0, 0),
          button(MouseButton::Middle, true)},
         {MouseButton::Right, MouseButton::Middle}},
        {"a press outside the picture sends nothing, nor its release",
         true,
         {PointerMoved{50, 50}, Button{0, true}, Button{0, false}},
         {pointer(0, 0)},
         {}},
        {"equal positions are sent once",
         true,
         {PointerMoved{200, 200}, PointerMoved{200, 200}, PointerMoved{250, 200}, PointerMoved{200, 200}},
         {pointer(0.5, 0.5), pointer(0.75, 0.5), pointer(0.5, 0.5)},
         {}},
        {"not hovered: moves and presses send nothing",
         false,
         {PointerMoved{200, 200}, Button{0, true}, PointerMoved{210, 200}},
         {},
         {}},
        {"the release of a taken press is sent anywhere, moves clamped while held",
         true,
         {PointerMoved{300, 300}, Button{0, true}, PointerMoved{900, -40}, Button{0, false}, PointerMoved{950, 0}},
         {pointer(1, 1), pointer(1, 1), button(MouseButton::Left, true), pointer(1, 0), button(MouseButton::Left, false)},
         {}},
        {"wheel, keys and characters are not pointer input",
         true,
         {Scroll{0, 1}, Key{65, 38, true, false, 0}, Char{'a'}},
         {},
         {}},
    };
    for (const auto& c : cases) {
        // Far outside any picture, as the pointer's place is unknown before the first move. Each
        // case starts afresh with this, nothing sent and nothing held.
        ImVec2 position(-FLT_MAX, -FLT_MAX);
        // Empty rather than (0, 0), so that a first move to the top left corner still counts as
        // new and is sent.
        std::optional<std::pair<double, double>> last_sent;
        std::vector<MouseButton> held;
        // The braces bind the three variables by reference: pointer_inputs reads them and leaves
        // them updated for the next frame.
        const auto got = pointer_inputs(c.events, image, c.hovered, {position, last_sent, held});
        // In the held case (900, -40) is clamped to (1, 0). The move to (950, 0) after the release
        // comes to (1, 0) as well, so it equals the last position sent and adds nothing.
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(held, c.held_after) << c.name;
    }
}

TEST(RemoteScreenInput, ReleaseOutsideTheViewAfterAHeldPressIsStillSent) {
    const ImRect image(ImVec2(0, 0), ImVec2(100, 100));
    // Already inside the picture, as if moved there in an earlier frame: the press carries no move
    // of its own and uses this position.
    ImVec2 position(50, 50);
    std::optional<std::pair<double, double>> last_sent;
    std::vector<MouseButton> held;
    const std::vector<InputEvent> press{Button{0, true}};
    // The two inputs are the position (0.5, 0.5) and the press. `held` now has Left, which the
    // next call relies on.
    EXPECT_EQ(pointer_inputs(press, image, true, {position, last_sent, held}).size(), 2u);
    // Next frame the pointer has left the view (not hovered): the move is sent clamped, then the release.
    const std::vector<InputEvent> leave{PointerMoved{500, 50}, Button{0, false}, PointerMoved{600, 50}};
    // While Left is held the move goes out although the view is not hovered, clamped from x = 500
    // to 1. Once it is released nothing is held, so the move to 600 is dropped.
    EXPECT_EQ(pointer_inputs(leave, image, false, {position, last_sent, held}),
              (std::vector<WireInput>{pointer(1, 0.5), button(MouseButton::Left, false)}));
}

TEST(RemoteScreenInput, WheelIsW3cWithFiftyPointsANotch) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::optional<WireInput> expected;
    };
    // An offset counts 50 points a notch and the message carries minus twice that: -0.8 is -40
    // points and gives 80, and offsets of 1 and 1 add up to -200. The sideways -0.0 comes from
    // negating zero and compares equal to 0.
    const Case cases[] = {
        {"one notch away from the user scrolls up by 100", {Scroll{0, 1}}, WireInput::Wheel{-0.0, -100}},
        {"-40 points down gives 80", {Scroll{0, -0.8}}, WireInput::Wheel{-0.0, 80}},
        {"the frame's offsets are summed", {Scroll{0.5, 1}, PointerMoved{1, 1}, Scroll{0.5, 1}},
         WireInput::Wheel{-100, -200}},
        {"no scroll, no message", {PointerMoved{1, 1}}, std::nullopt},
        {"offsets summing to zero send nothing", {Scroll{0, 1}, Scroll{0, -1}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wheel_input(c.events), c.expected) << c.name;
}

// RGBA pixels of a picture whose every pixel has red = its column, green = its row.
std::vector<std::uint8_t> numbered_pixels(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba;
    // Rows outside and columns inside, the order in which a picture is stored. The pixel in column
    // 3 of row 1 is {3, 1, 0, 255}, so a misplaced pixel shows in its own value.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
    return rgba;
}

TEST(RemotePictureTest, UploadsOnceAPictureReplacesInPlaceAndHandsTheOldPictureBack) {
    auto slot = make_latest_frame_slot();
    RemotePicture picture;
    testing::FakeTextures textures;

    // A slot in which nothing was published has no newer picture, and asking leaves the
    // RemotePicture empty.
    EXPECT_FALSE(picture.take_newer(*slot));
    EXPECT_TRUE(picture.empty());
    EXPECT_EQ(picture.texture_for(ImVec2(4, 2), textures), nullptr) << "no picture yet";

    slot->publish({numbered_pixels(4, 2), 4, 2});
    ASSERT_TRUE(picture.take_newer(*slot));
    // The upload happens here, when the picture is drawn, and not when it is taken from the slot.
    Texture* shown = picture.texture_for(ImVec2(4, 2), textures);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(textures.uploaded, std::vector<std::string>{"tela-remota"});
    EXPECT_EQ(textures.alphas, std::vector<TextureAlpha>{TextureAlpha::Opaque});
    // This reference is used again after the second picture, which works because the texture is
    // replaced in place rather than made anew.
    auto& texture = static_cast<testing::FakeTexture&>(*shown);
    EXPECT_EQ(texture.pixels, numbered_pixels(4, 2));

    EXPECT_FALSE(picture.take_newer(*slot)) << "same generation";
    picture.texture_for(ImVec2(4, 2), textures);
    EXPECT_EQ(texture.replacements, 0) << "nothing new: not uploaded again";
    EXPECT_TRUE(slot->reusable_storage().empty()) << "the shown picture is kept";

    slot->publish({numbered_pixels(8, 6), 8, 6});
    // Taking the second picture is what lets go of the first. Its 4 x 2 x 4 = 32 bytes are back in
    // the slot before anything new is uploaded.
    ASSERT_TRUE(picture.take_newer(*slot));
    EXPECT_EQ(slot->reusable_storage().size(), 4u * 2 * 4) << "the replaced picture's storage goes back";
    // The size already follows the picture just taken, while the texture still holds the old one
    // until texture_for runs.
    EXPECT_EQ(picture.size().x, 8);
    EXPECT_EQ(picture.size().y, 6);
    picture.texture_for(ImVec2(8, 6), textures);
    EXPECT_EQ(textures.uploaded.size(), 1u) << "replaced, not recreated";
    EXPECT_EQ(texture.replacements, 1);
    EXPECT_EQ(texture.width(), 8);
    EXPECT_EQ(texture.height(), 6);
}

// A picture drawn smaller on both sides is box-filtered to the drawn size, from the kept picture
// again when only the drawn size changes; drawn larger or squeezed on one side, it is uploaded as it is.
TEST(RemotePictureTest, APictureDrawnSmallerIsUploadedAtTheDrawnSize) {
    auto slot = make_latest_frame_slot();
    RemotePicture picture;
    testing::FakeTextures textures;
    slot->publish({numbered_pixels(8, 4), 8, 4});
    picture.take_newer(*slot);

    // The cases run in order on one texture, each starting from the size the one before left. The
    // third shows that the full picture was kept: its second pixel is column 1 again, which the
    // reduced 4x2 upload had lost.
    const struct {
        ImVec2 shown;
        int width, height;
        // At 4x2 each pixel covers two columns and two rows: columns 2 and 3 average 2.5, cut to
        // 2. At 2x1 each covers four by four: columns 4 to 7 average 5.5, cut to 5, and rows 0 to
        // 3 average 1.5, cut to 1.
        std::vector<std::uint8_t> first_pixels;  // the texture's first two pixels
    } cases[] = {
        {ImVec2(4, 2), 4, 2, {0, 0, 0, 255, 2, 0, 0, 255}},  // columns 0–1 and 2–3, rows 0–1: truncated means
        {ImVec2(3.6f, 2.2f), 4, 2, {0, 0, 0, 255, 2, 0, 0, 255}},
        {ImVec2(16, 8), 8, 4, {0, 0, 0, 255, 1, 0, 0, 255}},
        {ImVec2(8, 2), 8, 4, {0, 0, 0, 255, 1, 0, 0, 255}},
        {ImVec2(2, 1), 2, 1, {1, 1, 0, 255, 5, 1, 0, 255}},
    };
    for (const auto& c : cases) {
        // Only the drawn size changes from pass to pass; nothing is published or taken again. 3.6
        // by 2.2 is rounded to 4 by 2, and 8 by 2 is smaller on one side only, so it keeps the
        // full 8 by 4.
        const auto* texture = static_cast<const testing::FakeTexture*>(picture.texture_for(c.shown, textures));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->width(), c.width) << c.shown.x;
        EXPECT_EQ(texture->height(), c.height) << c.shown.x;
        // Stops the test on a wrong size before the next check reads the first eight bytes.
        ASSERT_EQ(texture->pixels.size(), static_cast<std::size_t>(c.width) * c.height * 4) << c.shown.x;
        EXPECT_EQ(std::vector<std::uint8_t>(texture->pixels.begin(), texture->pixels.begin() + 8), c.first_pixels)
            << c.shown.x;
    }
    const auto& texture = static_cast<const testing::FakeTexture&>(*picture.texture());
    // Noted after the last case, which drew at 2 by 1, so that the same size once more must leave
    // the count as it is.
    const int replacements = texture.replacements;
    picture.texture_for(ImVec2(2, 1), textures);
    EXPECT_EQ(texture.replacements, replacements) << "the same size again: not uploaded again";
}

}  // namespace
}  // namespace corvane::app
