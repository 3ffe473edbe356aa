// The program as the guest of an engine-driver host, end to end: the local signalling service, ICE on
// loopback inside the private network namespace, the host's screen on an Xvfb of its own (where the
// driver captures and injects) and the program's window on the test's first Xvfb under openbox. What
// the guest does in its window is checked where it lands: on the host's X server and in the driver's
// event lines.

#include <gtest/gtest.h>

#include "app/program_fixture.hpp"
#include "e2e/session_fixture.hpp"
#include "support/x11_events.hpp"

#include <X11/keysym.h>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t backdrop_colour = 0x2060C0;
constexpr std::uint32_t target_colour = 0xE0A020;

std::string hex(std::uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06X", rgb);
    return text;
}

void xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A point of the probe's image rectangle, by fractions of its size, in window coordinates.
std::pair<int, int> image_point(const std::array<double, 4>& image, double fx, double fy) {
    return {static_cast<int>(image[0] + image[2] * fx), static_cast<int>(image[1] + image[3] * fy)};
}

class GuestSessionTest : public ProgramSessionTest {
protected:
    GuestSessionTest() {
        // The host screen's Xvfb took DISPLAY: the program, openbox and xdotool stay on the first one,
        // the driver goes to the host's.
        ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
        // xdotool types through XTest: the program's keyboard capture takes its keys as the keyboard's.
        ::setenv("CORVANE_TEST_XTEST_KEYS", "1", 1);
        driver_environment_ = {"DISPLAY=" + host_screen_.name()};
    }
    ~GuestSessionTest() override { ::unsetenv("CORVANE_TEST_XTEST_KEYS"); }

    void SetUp() override {
        ProgramSessionTest::SetUp();
        if (IsSkipped()) return;
        host_screen_.add_window(0, 0, host_screen_.width, host_screen_.height, backdrop_colour);
        // The top-left quarter, a small X client that sees the buttons the guest's input presses there.
        target_ = host_screen_.add_window(0, 0, host_screen_.width / 2, host_screen_.height / 2, target_colour);
        XSelectInput(host_screen_.connection(), target_, ButtonPressMask | ButtonReleaseMask);
        XSync(host_screen_.connection(), False);
    }

    // The driver and the program end before the host's screen goes, which the driver would take for a
    // failure.
    void TearDown() override {
        driver_.reset();
        program_.reset();
        ProgramSessionTest::TearDown();
    }

    // The program asks the driver host from its connect card, the host allows control and files, and
    // the program shows the host's screen; the remote picture's rectangle in the window.
    std::array<double, 4> open_session() {
        const auto asked = std::chrono::steady_clock::now();
        std::string id;
        const Json request = ask_driver_host(window_, id);
        if (window_ == 0 || request.is_null()) {
            ADD_FAILURE() << "no request reached the host";
            return {};
        }
        driver_->send({{"command", "decide"},
                       {"requestId", request["requestId"]},
                       {"accept", true},
                       {"permissions", {{"control", true}, {"files", true}}}});
        const auto image = probe_rect(probe_, "tela-remota");
        if (!image) {
            std::string lines;
            for (const auto& line : driver_->history()) lines += line.dump() + "\n";
            ADD_FAILURE() << "no remote picture: " << read_file(probe_) << "\nthe host's lines:\n" << lines
                          << "the guest's log:\n" << read_file(dir_.path() / "guest" / "data" / "Corvane" / "corvane.log");
            return {};
        }
        figure("connect card to the host's picture: " + milliseconds_since(asked));
        return *image;
    }

    static std::string milliseconds_since(std::chrono::steady_clock::time_point start) {
        return std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count()) +
               " ms";
    }

    void move_to(const std::pair<int, int>& point) {
        xdotool("mousemove --window " + std::to_string(window_) + " " + std::to_string(point.first) + " " +
                std::to_string(point.second));
    }

    // Whether another client holds the guest display's keyboard (the program's capture): a grab of
    // the test's own is tried and at once let go.
    bool keyboard_grabbed_elsewhere() const {
        Display* display = screen_.display();
        const int result =
            XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return result == AlreadyGrabbed;
    }

    bool host_key_down(KeySym symbol) const {
        Display* display = host_screen_.connection();
        const KeyCode code = XKeysymToKeycode(display, symbol);
        char keys[32] = {};
        XQueryKeymap(display, keys);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }

    bool no_host_key_down() const {
        char keys[32] = {};
        XQueryKeymap(host_screen_.connection(), keys);
        return std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; });
    }

    bool host_button(unsigned button, bool press) {
        return wait_for_x_event(host_screen_.connection(), driver_limit, [&](const XEvent& event) {
            return event.type == (press ? ButtonPress : ButtonRelease) && event.xbutton.window == target_ &&
                   event.xbutton.button == button;
        });
    }

    std::pair<int, int> host_pointer() const {
        Display* display = host_screen_.connection();
        Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

    // The next "Session" line of the host whose payload is of `kind` and matches.
    Json host_session_line(const std::string& kind, const std::function<bool(const Json&)>& match = {}) {
        return driver_->wait_for(
            "Session",
            [&](const Json& line) {
                const Json& s = line["session"];
                return s.value("kind", "") == kind && (!match || match(s));
            },
            driver_limit)["session"];
    }

    // The probe's widget `label` once its state holds (or lacks) `state`.
    bool widget_state(const std::string& label, const std::string& state, bool wanted = true) {
        return in_time([&] {
            const Json widget = probe_widget(probe_, label);
            return widget.is_object() && has_state(widget, state) == wanted;
        });
    }

    void click_widget(const std::string& label) {
        const auto rect = probe_rect(probe_, label);
        ASSERT_TRUE(rect) << label << ": " << read_file(probe_);
        click_at(window_, *rect);
    }

    media::testing::ColouredScreen host_screen_;
    Window target_ = 0;
    Window window_ = 0;
    const fs::path probe_ = dir_.path() / "guest" / "probe.json";
};

std::string file_with(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Issue 22's whole session from the window: the host's screen in the viewer, a click and the wheel
// on the host, chat and files both ways.
TEST_F(GuestSessionTest, TheHostsScreenInputChatAndFilesCrossBothWays) {
    const auto image = open_session();
    ASSERT_FALSE(HasFailure());

    // The host's screen in the viewer: the top-left quarter and the rest in their colours.
    const auto quarter = image_point(image, 0.25, 0.25);
    const auto rest = image_point(image, 0.75, 0.75);
    std::uint32_t seen_quarter = 0, seen_rest = 0;
    EXPECT_TRUE(in_time([&] {
        seen_quarter = screen_.pixel(window_, quarter.first, quarter.second);
        seen_rest = screen_.pixel(window_, rest.first, rest.second);
        return close_colours(seen_quarter, target_colour) && close_colours(seen_rest, backdrop_colour);
    })) << "seen " << hex(seen_quarter) << " and " << hex(seen_rest);

    // A click in the viewer moves the host's pointer there and clicks.
    const auto clicked = std::chrono::steady_clock::now();
    move_to(image_point(image, 0.25, 0.3));
    xdotool("click 1");
    EXPECT_TRUE(host_button(Button1, true)) << "the press reaches the host";
    EXPECT_TRUE(host_button(Button1, false)) << "the release reaches the host";
    figure("click in the viewer to the host's button release: " + milliseconds_since(clicked));
    const auto [x, y] = host_pointer();
    EXPECT_NEAR(x, host_screen_.width * 0.25, 4);
    EXPECT_NEAR(y, host_screen_.height * 0.3, 4);

    // The wheel turned away from the user scrolls the host up: button 4.
    xdotool("click 4");
    EXPECT_TRUE(host_button(4, true)) << "the wheel reaches the host as button 4";

    // Chat, host to guest: with the conversation open, the message shows in it.
    click_widget("Conversa");
    ASSERT_TRUE(probe_rect(probe_, "As mensagens aparecem aqui.")) << read_file(probe_);
    driver_->send({{"command", "chat"}, {"text", "Olá, a tela apareceu?"}});
    EXPECT_TRUE(probe_rect(probe_, "Olá, a tela apareceu?")) << read_file(probe_);

    // Guest to host: typed in the chat field (which takes the keyboard from the capture) and Return.
    click_widget("##conversa");
    ASSERT_TRUE(widget_state("##conversa", "active"));
    ASSERT_TRUE(in_time([&] { return !keyboard_grabbed_elsewhere(); })) << "the field has the window's keys";
    xdotool("type --delay 20 'Apareceu sim' && xdotool key Return");
    EXPECT_EQ(host_session_line("ChatReceived").value("text", ""), "Apareceu sim");
    EXPECT_TRUE(probe_rect(probe_, "Apareceu sim")) << "shown as the guest's own";
    // The field takes the keyboard back for the next message a frame or two later; a press that came
    // before would lose its button to it.
    ASSERT_TRUE(widget_state("##conversa", "active")) << read_file(probe_);
    // Closed again: its "Enviar" is not the dialog's.
    click_widget("Conversa");
    ASSERT_TRUE(in_time([&] { return !probe_has(probe_, "##conversa"); })) << read_file(probe_);

    // A file, guest to host: the send-file dialog with a typed path, the host saves it.
    const fs::path outgoing = dir_.path() / "saida";
    fs::create_directories(outgoing);
    const std::string report = "relatório de teste\n" + std::string(5000, 'x');
    const std::string sent = file_with(outgoing / "relatorio.txt", report);
    click_widget("Enviar arquivo");
    click_widget("caminho-do-arquivo");
    ASSERT_TRUE(widget_state("caminho-do-arquivo", "active"));
    ASSERT_TRUE(in_time([&] { return !keyboard_grabbed_elsewhere(); })) << "the dialog has the window's keys";
    xdotool("type --delay 10 '" + sent + "'");
    ASSERT_TRUE(widget_state("Enviar", "disabled", false)) << read_file(probe_);
    click_widget("Enviar");
    const Json offered = host_session_line("FileOffered");
    EXPECT_EQ(offered.value("name", ""), "relatorio.txt");
    EXPECT_EQ(offered.value("size", 0ull), report.size());
    const fs::path saved = dir_.path() / "host-recebidos" / "relatorio.txt";
    fs::create_directories(saved.parent_path());
    driver_->send({{"command", "decideFile"}, {"id", offered["id"]}, {"path", saved.string()}});
    host_session_line("Notice", [&](const Json& s) { return s.value("text", "") == "Arquivo recebido e salvo em " + saved.string(); });
    EXPECT_EQ(read_file(saved), report);
    EXPECT_TRUE(probe_rect(probe_, "Enviado · relatorio.txt")) << "the guest's footer says so";

    // A file, host to guest: the received-file prompt saves it in Downloads.
    const fs::path downloads = dir_.path() / "home" / "Downloads";
    fs::create_directories(downloads);
    const std::string photo = std::string(3000, '\x7f') + "fim";
    driver_->send({{"command", "sendFile"}, {"path", file_with(outgoing / "foto.bin", photo)}});
    ASSERT_TRUE(probe_rect(probe_, "Receber arquivo?")) << read_file(probe_);
    click_widget("Salvar em Downloads");
    host_session_line("DetailText", [](const Json& s) { return s.value("text", "") == "Enviado · foto.bin"; });
    EXPECT_TRUE(in_time([&] { return fs::exists(downloads / "foto.bin") && read_file(downloads / "foto.bin") == photo; }));
    EXPECT_FALSE(fs::exists(downloads / "foto.bin.corvane-part"));
}

// Issue 17 end to end: a key the guest holds while its window has the keyboard is held on the host,
// and let go there as soon as the guest's capture ends, whichever way it ends.
TEST_F(GuestSessionTest, AKeyHeldByTheGuestIsReleasedOnTheHostWhenCaptureEnds) {
    const auto image = open_session();
    ASSERT_FALSE(HasFailure());
    const auto viewer = image_point(image, 0.75, 0.75);

    struct Ending {
        const char* how;
        std::function<void()> end_capture;
        std::function<void()> after;
    };
    Window other = 0;
    const std::vector<Ending> endings{
        {"the focus moves to another window",
         [&] {
             other = XCreateSimpleWindow(screen_.display(), DefaultRootWindow(screen_.display()), 0, 0, 200, 200, 0,
                                         0, 0xFFFFFF);
             XMapWindow(screen_.display(), other);
             XSync(screen_.display(), False);
             xdotool("windowactivate --sync " + std::to_string(other));
         },
         [&] {
             XDestroyWindow(screen_.display(), other);
             XSync(screen_.display(), False);
             xdotool("windowactivate --sync " + std::to_string(window_));
         }},
        {"the chat field takes the keyboard",
         [&] {
             click_widget("Conversa");
             click_widget("##conversa");
         },
         [&] {
             click_widget("Conversa");
             ASSERT_TRUE(in_time([&] { return !probe_has(probe_, "##conversa"); })) << "the picture is whole again";
         }},
        {"control is switched off", [&] { click_widget(probe_label_matching(probe_, "Controle  .*")); }, [] {}},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        // A click on the picture gives the keyboard to the remote screen.
        move_to(viewer);
        xdotool("click 1");
        ASSERT_TRUE(in_time([&] { return keyboard_grabbed_elsewhere(); })) << "the capture takes the keyboard";
        xdotool("keydown b");
        ASSERT_TRUE(in_time([&] { return host_key_down(XK_b); })) << "held on the host";

        const auto ended = std::chrono::steady_clock::now();
        ending.end_capture();
        EXPECT_TRUE(in_time([&] { return !host_key_down(XK_b); })) << "released on the host";
        figure(std::string(ending.how) + ": released on the host after " + milliseconds_since(ended));
        EXPECT_TRUE(in_time([&] { return !keyboard_grabbed_elsewhere(); }));
        xdotool("keyup b");
        ending.after();
    }
    EXPECT_TRUE(no_host_key_down());
}

}  // namespace
}  // namespace corvane::testing
