// The session view of the whole program in its window under a private Xvfb and openbox, with the
// scripted engine as a guest session: the remote picture on screen (pixels read back), full screen and
// its bar, and the keyboard on both of its paths (the window's own key events, and the system capture's
// keyboard grab).

#include <gtest/gtest.h>

#include "app/program_fixture.hpp"

#include <X11/extensions/XTest.h>

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool close_to(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; }

// A test pattern: the picture in four quadrants of the given colours (top left, top right, bottom left,
// bottom right).
void write_pattern(const fs::path& path, int width, int height, const std::array<Rgb, 4>& quadrants) {
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << width << ' ' << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = quadrants[static_cast<std::size_t>((y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1))];
            ppm << static_cast<char>(c.r) << static_cast<char>(c.g) << static_cast<char>(c.b);
        }
    }
}

// Keycodes of the evdev keymap: the input-event code plus 8.
constexpr unsigned keycode_shift_left = 50;
constexpr unsigned keycode_apostrophe = 48;  // "~ ^" on ABNT2
constexpr unsigned keycode_ro = 97;          // "/ ?" on ABNT2, next to the right Shift

constexpr Rgb guest_background{0x12, 0x16, 0x1E};

class SessionWindowTest : public ProgramTest {
protected:
    void SetUp() override { with_window_manager(); }
    void TearDown() override {
        if (writer_ >= 0) ::close(writer_);
    }

    // The scripted program in a guest session whose control is on, showing `first_picture`; its window
    // once the picture is on screen. `keyboard` as CORVANE_SCRIPT_KEYBOARD (scripted_app_main.cpp).
    Window start_session(const std::string& keyboard, const fs::path& first_picture,
                         const std::string& permissions = "") {
        auto environment = this->environment("viewer");
        const fs::path root = dir_.path() / "viewer";
        events_ = root / "events";
        commands_ = root / "commands";
        probe_ = environment["CORVANE_UI_PROBE"];
        if (::mkfifo(events_.c_str(), 0600) != 0) return 0;
        // Opened for both ends, the pipe holds the lines until the program reads them.
        writer_ = ::open(events_.c_str(), O_RDWR | O_CLOEXEC);
        const std::string id = "7d1c4a52-0b8e-4d7e-9a51-3c2f9e8b6a10";
        play(R"({"event":"SessionStarted","sessionCode":"482915730","peerName":"Balcão",)"
             R"("verificationCode":"123456","sessionId":")" + id + R"(","role":"Guest","unattended":false)" +
             (permissions.empty() ? "" : R"(,"permissions":)" + permissions) + "}");
        play(R"({"event":"Session","sessionId":")" + id +
             R"(","session":{"kind":"ControlStatus","label":"ATIVO","active":true,"available":true}})");
        show(first_picture);
        environment["CORVANE_SCRIPT_EVENTS"] = events_.string();
        environment["CORVANE_SCRIPT_COMMANDS"] = commands_.string();
        if (!keyboard.empty()) environment["CORVANE_SCRIPT_KEYBOARD"] = keyboard;
        program_ = std::make_unique<Program>(std::vector<std::string>{CORVANE_SCRIPTED_PROGRAM}, environment);
        if (!probe_rect(probe_, "tela-remota")) return 0;
        const Window window = screen_.wait_window(program_->pid());
        // The keys the tests type go to the focused window.
        if (!in_time([&] { return screen_.active_window() == window; })) return 0;
        return window;
    }

    void play(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void show(const fs::path& picture) { play(R"({"frame":{"ppm":")" + picture.string() + R"("}})"); }

    std::string commands() const { return read_file(commands_); }
    bool logged(const std::string& part) const { return commands().find(part) != std::string::npos; }
    std::size_t times_logged(const std::string& part) const {
        const std::string log = commands();
        std::size_t count = 0;
        for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
        return count;
    }
    static std::string key_line(const std::string& code, bool down) {
        return R"("code":")" + code + R"(","down":)" + (down ? "true" : "false");
    }

    // The label shows in the probe in a frame that draws it (not a measuring pass).
    bool shown(const std::string& label) const {
        const Json frame = Json::parse(read_file(probe_), nullptr, false);
        if (!frame.is_object()) return false;
        for (const auto& w : frame.value("widgets", Json::array()))
            if (w.value("label", "") == label) return w.at("state").dump().find("hidden") == std::string::npos;
        return false;
    }

    Rgb pixel(Window window, double x, double y) const {
        XImage* image = XGetImage(screen_.display(), window, static_cast<int>(x), static_cast<int>(y), 1, 1,
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return {-1, -1, -1};
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }

    // The picture's rectangle in the probe once it has the aspect `width`:`height`; the quadrants show
    // `quadrants`, and the picture is centred across the window with the background beside it.
    void expect_pattern(Window window, int width, int height, const std::array<Rgb, 4>& quadrants) {
        std::optional<std::array<double, 4>> rect;
        ASSERT_TRUE(in_time([&] {
            rect = probe_rect(probe_, "tela-remota");
            return rect && std::abs((*rect)[2] / (*rect)[3] - double(width) / height) < 0.01;
        })) << read_file(probe_);
        const auto [x, y, w, h] = *rect;
        const auto window_width = screen_.size(window).first;
        EXPECT_NEAR(x, (window_width - w) / 2, 1.0) << "centred across the window";
        const std::array<std::pair<double, double>, 4> centres{
            {{x + w / 4, y + h / 4}, {x + 3 * w / 4, y + h / 4}, {x + w / 4, y + 3 * h / 4}, {x + 3 * w / 4, y + 3 * h / 4}}};
        for (std::size_t i = 0; i < 4; ++i) {
            Rgb seen{};
            EXPECT_TRUE(in_time([&] { return close_to(seen = pixel(window, centres[i].first, centres[i].second), quadrants[i]); }))
                << "quadrant " << i << ": " << describe(seen) << " instead of " << describe(quadrants[i]);
        }
        // The picture reaches its rectangle's corners.
        EXPECT_TRUE(close_to(pixel(window, x + 1, y + 1), quadrants[0])) << describe(pixel(window, x + 1, y + 1));
        EXPECT_TRUE(close_to(pixel(window, x + w - 2, y + h - 2), quadrants[3])) << describe(pixel(window, x + w - 2, y + h - 2));
        for (const double beside : {x - 3, x + w + 2}) {
            if (beside < 0 || beside >= window_width) continue;
            const Rgb seen = pixel(window, beside, y + h / 2);
            EXPECT_TRUE(close_to(seen, guest_background)) << "beside the picture at x " << beside << ": " << describe(seen);
        }
    }

    // Whether the window manager lists `state` ("_NET_WM_STATE_…") for the window.
    bool wm_state_holds(Window window, const char* state) const {
        const auto states = screen_.cardinals(window, "_NET_WM_STATE", XA_ATOM);
        return std::find(states.begin(), states.end(), static_cast<long>(screen_.atom(state))) != states.end();
    }
    bool full_screen(Window window) const { return wm_state_holds(window, "_NET_WM_STATE_FULLSCREEN"); }

    // Full screen on or off, with the window at its new size and the frame drawn at that size (a click
    // placed while the window manager still moves the window would miss).
    bool full_screen_settled(Window window, bool on) const {
        if (full_screen(window) != on) return false;
        const auto size = screen_.size(window);
        if ((size == std::make_pair(1280, 800)) != on) return false;
        const Json frame = Json::parse(read_file(probe_), nullptr, false);
        if (!frame.is_object() || frame["window"].value("width", 0.0) != size.first ||
            frame["window"].value("height", 0.0) != size.second)
            return false;
        return shown(on ? "Sair da tela cheia" : "Tela cheia");
    }

    // Whether another client holds the keyboard grab (the program's capture): a grab of our own fails.
    bool keyboard_grabbed_elsewhere() const {
        Display* d = screen_.display();
        const int result = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
        return result == AlreadyGrabbed;
    }

    void press(unsigned keycode, bool down) const {
        XTestFakeKeyEvent(screen_.display(), keycode, down ? True : False, CurrentTime);
        // Done before whatever the test does next through another connection (xdotool's clicks).
        XSync(screen_.display(), False);
    }

    void click(Window window, const std::string& label) {
        const auto rect = probe_rect(probe_, label);
        ASSERT_TRUE(rect) << label << " not on screen: " << read_file(probe_);
        click_at(window, *rect);
    }

    fs::path picture(const std::string& name) const { return dir_.path() / (name + ".ppm"); }

    // The picture most tests show: four coloured quarters, 320×180.
    fs::path four_colour_picture() const {
        write_pattern(picture("p"), 320, 180, {{{220, 30, 30}, {30, 200, 60}, {40, 60, 230}, {240, 220, 40}}});
        return picture("p");
    }

    fs::path events_, commands_, probe_;
    int writer_ = -1;
    std::unique_ptr<Program> program_;
};

TEST_F(SessionWindowTest, ATestPatternIsDrawnCentredAndFollowsNewFramesAndASizeChange) {
    const std::array<Rgb, 4> first{{{220, 30, 30}, {30, 200, 60}, {40, 60, 230}, {240, 220, 40}}};
    const std::array<Rgb, 4> second{{{240, 220, 40}, {220, 30, 30}, {30, 200, 60}, {40, 60, 230}}};
    const std::array<Rgb, 4> narrower{{{250, 140, 20}, {20, 200, 200}, {200, 40, 200}, {250, 250, 250}}};
    write_pattern(picture("first"), 320, 180, first);
    write_pattern(picture("second"), 320, 180, second);
    write_pattern(picture("narrower"), 240, 180, narrower);
    write_pattern(picture("larger"), 1920, 1080, first);

    const Window window = start_session("", picture("first"));
    ASSERT_NE(window, 0u) << read_file(probe_);
    expect_pattern(window, 320, 180, first);
    // A new frame of the same size is written over the old one.
    show(picture("second"));
    expect_pattern(window, 320, 180, second);
    // A frame of another size mid-session.
    show(picture("narrower"));
    expect_pattern(window, 240, 180, narrower);
    // One larger than the window, which is brought down to the size it is drawn at.
    show(picture("larger"));
    expect_pattern(window, 1920, 1080, first);

    // A click at a known point of the picture: the pointer goes as fractions of the picture.
    const auto rect = probe_rect(probe_, "tela-remota");
    ASSERT_TRUE(rect);
    const auto [x, y, w, h] = *rect;
    click_at(window, {x + w / 4 - 1, y + 3 * h / 4 - 1, 2, 2});
    std::optional<std::pair<double, double>> pointer;
    ASSERT_TRUE(in_time([&] {
        std::istringstream lines(commands());
        for (std::string line; std::getline(lines, line);) {
            const Json command = Json::parse(line, nullptr, false);
            if (!command.is_object() || !command.contains("input") || command["input"].value("type", "") != "pointer")
                continue;
            pointer = std::make_pair(command["input"].value("x", -1.0), command["input"].value("y", -1.0));
        }
        return pointer && logged(R"("button":"left","down":false)");
    })) << commands();
    EXPECT_NEAR(pointer->first, 0.25, 1.5 / w);
    EXPECT_NEAR(pointer->second, 0.75, 1.5 / h);
}

// The clipboard's owner never answers: "Enviar texto copiado" says the clipboard holds no text after
// a bounded wait, and Ctrl+V in the chat field leaves the window drawing.
TEST_F(SessionWindowTest, AClipboardOwnerThatNeverAnswersFreezesNothing) {
    Display* d = screen_.display();
    const Window silent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, screen_.atom("CLIPBOARD"), silent, CurrentTime);
    XSync(d, False);
    const Window window = start_session("window", four_colour_picture(),
                                         R"({"control":true,"audio":false,"clipboard":true,"files":false})");
    ASSERT_NE(window, 0u) << read_file(probe_);

    click(window, "Enviar texto copiado");
    EXPECT_TRUE(in_time([&] { return shown("A área de transferência não contém texto."); })) << read_file(probe_);

    click(window, "Conversa");
    click(window, "##conversa");
    ASSERT_TRUE(in_time([&] { return has_state(probe_widget(probe_, "##conversa"), "active"); })) << read_file(probe_);
    ASSERT_EQ(std::system("xdotool key ctrl+v"), 0);
    play(R"({"event":"Notice","level":"Info","text":"depois de colar"})");
    EXPECT_TRUE(in_time([&] { return shown("depois de colar"); })) << "the window still draws";
    EXPECT_FALSE(logged(R"("command":"clipboard")")) << commands();
}

// Another window taking the focus (a file dialog, a window on another monitor) leaves full screen as
// it is: not minimised.
TEST_F(SessionWindowTest, FullScreenStaysWhenAnotherWindowTakesTheFocus) {
    const Window window = start_session("window", four_colour_picture());
    ASSERT_NE(window, 0u) << read_file(probe_);
    click(window, "Tela cheia");
    ASSERT_TRUE(in_time([&] { return full_screen_settled(window, true); }));

    Display* d = screen_.display();
    const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(d, other);
    ASSERT_TRUE(in_time([&] { return screen_.viewable(other); }));
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, False);
    // A frame drawn after that has seen the focus leave; what it asked of the window manager is done
    // once the manager has answered a later request of ours.
    play(R"({"event":"Notice","level":"Info","text":"foco perdido"})");
    ASSERT_TRUE(in_time([&] { return shown("foco perdido"); })) << read_file(probe_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = other;
    event.xclient.message_type = screen_.atom("_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(screen_.atom("_NET_WM_STATE_ABOVE"));
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
    ASSERT_TRUE(in_time([&] { return wm_state_holds(other, "_NET_WM_STATE_ABOVE"); }));
    EXPECT_NE(screen_.wm_state(window), IconicState) << "full screen must not minimise";
    EXPECT_TRUE(screen_.viewable(window));
    EXPECT_TRUE(full_screen(window));
    XDestroyWindow(d, other);
    XFlush(d);
}

TEST_F(SessionWindowTest, FullScreenIsLeftWithF11OrEscapeAndItsBarShowsAtTheTopEdge) {
    const Window window = start_session("window", four_colour_picture());
    ASSERT_NE(window, 0u) << read_file(probe_);

    click(window, "Tela cheia");
    ASSERT_TRUE(in_time([&] { return full_screen_settled(window, true); }));
    ASSERT_EQ(std::system("xdotool key F11"), 0);
    EXPECT_TRUE(in_time([&] { return full_screen_settled(window, false); }));

    // Outside full screen F11 goes to the remote computer and does not enter it.
    ASSERT_TRUE(in_time([&] { return times_logged(key_line("F11", false)) == 1; })) << commands();
    ASSERT_EQ(std::system("xdotool key F11"), 0);
    ASSERT_TRUE(in_time([&] { return times_logged(key_line("F11", false)) == 2; })) << commands();
    EXPECT_TRUE(shown("Tela cheia")) << read_file(probe_);
    EXPECT_FALSE(full_screen(window));

    // Escape stays with the window in full screen: its press is never sent, so its release, sent
    // or not, leaves nothing down on the remote computer.
    click(window, "Tela cheia");
    ASSERT_TRUE(in_time([&] { return full_screen_settled(window, true); }));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(in_time([&] { return full_screen_settled(window, false); }));
    // Whether Escape's lone release still reaches the session depends on whether it came in the same
    // frame as the press; a later key marks the point where a sent press would show.
    ASSERT_EQ(std::system("xdotool key b"), 0);
    ASSERT_TRUE(in_time([&] { return logged(key_line("KeyB", false)); })) << commands();
    EXPECT_FALSE(logged(key_line("Escape", true))) << commands();

    // The hidden bar comes down when the pointer touches the top edge, and goes when it moves away.
    click(window, "Tela cheia");
    ASSERT_TRUE(in_time([&] { return full_screen_settled(window, true); }));
    click(window, "Ocultar barra");
    ASSERT_TRUE(in_time([&] { return !shown("Encerrar"); })) << read_file(probe_);
    ASSERT_EQ(std::system("xdotool mousemove 640 2"), 0);
    EXPECT_TRUE(in_time([&] { return shown("Encerrar") && shown("Fixar barra"); })) << read_file(probe_);
    ASSERT_EQ(std::system("xdotool mousemove 640 500"), 0);
    EXPECT_TRUE(in_time([&] { return !shown("Encerrar"); })) << read_file(probe_);
}

// The window path (no system capture): the two ABNT2 keys that a US keyboard lacks.
TEST_F(SessionWindowTest, TheAbnt2KeysSendQuoteAndIntlRo) {
    ASSERT_EQ(std::system("setxkbmap -model abnt2 -layout br"), 0);
    const Window window = start_session("window", four_colour_picture());
    ASSERT_NE(window, 0u) << read_file(probe_);
    for (const unsigned keycode : {keycode_apostrophe, keycode_ro}) {
        press(keycode, true);
        press(keycode, false);
    }
    EXPECT_TRUE(in_time([&] {
        const std::string log = commands();
        const auto quote = log.find(key_line("Quote", true)), quote_up = log.find(key_line("Quote", false));
        const auto ro = log.find(key_line("IntlRo", true)), ro_up = log.find(key_line("IntlRo", false));
        return ro_up != std::string::npos && quote < quote_up && quote_up < ro && ro < ro_up;
    })) << commands();
}

// The window path: a Shift held while the user clicks into the chat is let go on the remote computer.
TEST_F(SessionWindowTest, ShiftHeldThenAClickIntoTheChatReleasesTheRemoteKeys) {
    const Window window = start_session("window", four_colour_picture());
    ASSERT_NE(window, 0u) << read_file(probe_);
    click(window, "Conversa");
    const auto field = probe_rect(probe_, "##conversa");
    ASSERT_TRUE(field) << read_file(probe_);
    press(keycode_shift_left, true);
    ASSERT_TRUE(in_time([&] { return logged(key_line("ShiftLeft", true)); })) << commands();
    click_at(window, *field);
    EXPECT_TRUE(in_time([&] {
        const std::string log = commands();
        const auto shift = log.find(key_line("ShiftLeft", true));
        const auto release = log.find(R"("command":"releaseInputs")", shift);
        return release != std::string::npos;
    })) << commands();
    press(keycode_shift_left, false);
}

// A Shift pressed while the capture is off and let go under the capture's grab, which the window does
// not see: the next capture start presses no modifier, and a typed "a" stays an "a".
TEST_F(SessionWindowTest, AShiftLetGoUnderTheGrabIsNotPressedAgainAtTheNextCapture) {
    const Window window = start_session("injected", four_colour_picture());
    ASSERT_NE(window, 0u) << read_file(probe_);
    ASSERT_TRUE(in_time([&] { return keyboard_grabbed_elsewhere(); })) << "the capture grabs the keyboard";
    click(window, "Conversa");
    const auto field = probe_rect(probe_, "##conversa");
    ASSERT_TRUE(field) << read_file(probe_);
    click_at(window, *field);
    ASSERT_TRUE(in_time([&] { return !keyboard_grabbed_elsewhere(); })) << "the chat holds the keyboard";

    press(keycode_shift_left, true);
    click(window, "tela-remota");
    ASSERT_TRUE(in_time([&] { return logged(key_line("ShiftLeft", true)); })) << commands();
    ASSERT_TRUE(in_time([&] { return keyboard_grabbed_elsewhere(); }));
    press(keycode_shift_left, false);
    ASSERT_TRUE(in_time([&] { return logged(key_line("ShiftLeft", false)); })) << commands();

    click_at(window, *field);
    ASSERT_TRUE(in_time([&] { return !keyboard_grabbed_elsewhere(); }));
    click(window, "tela-remota");
    ASSERT_TRUE(in_time([&] { return keyboard_grabbed_elsewhere(); }));
    ASSERT_EQ(std::system("xdotool key a"), 0);
    // The capture's start went to the session before the grab that took the "a".
    ASSERT_TRUE(in_time([&] { return logged(key_line("KeyA", false)); })) << commands();
    EXPECT_EQ(times_logged(key_line("ShiftLeft", true)), 1u) << commands();
}

// The system capture grabs the keyboard: a key comes once, by the grab alone, and Escape leaves full
// screen there too.
TEST_F(SessionWindowTest, UnderTheKeyboardGrabOneKeyPressGivesOneKeyCommand) {
    const Window window = start_session("injected", four_colour_picture());
    ASSERT_NE(window, 0u) << read_file(probe_);
    ASSERT_TRUE(in_time([&] { return keyboard_grabbed_elsewhere(); })) << "the capture grabs the keyboard";
    ASSERT_EQ(std::system("xdotool key a"), 0);
    ASSERT_TRUE(in_time([&] { return logged(key_line("KeyA", false)); })) << commands();
    // A click goes through the window's own events after the key: once its release is logged, a key
    // the window had seen as well would be logged too.
    click(window, "tela-remota");
    ASSERT_TRUE(in_time([&] { return logged(R"("button":"left","down":false)"); })) << commands();
    EXPECT_EQ(times_logged(key_line("KeyA", true)), 1u) << commands();
    EXPECT_EQ(times_logged(key_line("KeyA", false)), 1u) << commands();

    click(window, "Tela cheia");
    ASSERT_TRUE(in_time([&] { return full_screen_settled(window, true); }));
    ASSERT_TRUE(in_time([&] { return keyboard_grabbed_elsewhere(); }));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(in_time([&] { return full_screen_settled(window, false); }));
    // Whether Escape's lone release still reaches the session depends on when the grab comes back
    // after full screen; a later key under the grab marks the point where a sent press would show.
    ASSERT_TRUE(in_time([&] { return keyboard_grabbed_elsewhere(); }));
    ASSERT_EQ(std::system("xdotool key b"), 0);
    ASSERT_TRUE(in_time([&] { return logged(key_line("KeyB", false)); })) << commands();
    EXPECT_FALSE(logged(key_line("Escape", true))) << commands();
}

}  // namespace
}  // namespace corvane::testing
