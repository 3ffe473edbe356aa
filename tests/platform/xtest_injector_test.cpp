// The input agent on a real X server (a private Xvfb), observed through a second X client.

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/input_agent.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace corvane {
namespace {

// Forwards to the system injector and tells when the agent thread has let go of it.
class ObservedInjector final : public InputInjector {
public:
    // Takes over the real injector and shares the promise with the factory in `start`, so the
    // promise outlives whichever side goes first.
    ObservedInjector(std::unique_ptr<InputInjector> inner, std::shared_ptr<std::promise<void>> closed)
        : inner_(std::move(inner)), closed_(std::move(closed)) {}
    ~ObservedInjector() override {
        // Members are destroyed only after the destructor's body, so the inner injector is dropped
        // explicitly first. Otherwise the promise would report the end while the real injector
        // still existed.
        inner_.reset();
        closed_->set_value();
    }
    Result<DesktopLayout, InputError> desktop_layout() override { return inner_->desktop_layout(); }
    Result<void, InputError> move_pointer(PointerPosition p) override { return inner_->move_pointer(p); }
    Result<void, InputError> press_button(MouseButton b, bool down) override { return inner_->press_button(b, down); }
    Result<void, InputError> turn_wheel(WheelAxis a, std::int32_t amount) override {
        return inner_->turn_wheel(a, amount);
    }
    Result<void, InputError> press_key(KeyScanCode k, bool down) override { return inner_->press_key(k, down); }

private:
    std::unique_ptr<InputInjector> inner_;
    std::shared_ptr<std::promise<void>> closed_;
};

// The server is created with this size, and the pointer cases take the last reachable pixel from
// it: 1279 across and 799 down.
constexpr int screen_width = 1280;
constexpr int screen_height = 800;

class XTestAgent : public ::testing::Test {
protected:
    // One server serves the whole suite, so keys or buttons left down by one test would still be
    // held in the next.
    static void SetUpTestSuite() { server_ = new testing::XvfbServer(screen_width, screen_height); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        observer_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(observer_, nullptr);
    }
    void TearDown() override {
        if (window_) XDestroyWindow(observer_, window_);
        XCloseDisplay(observer_);
    }

    // An agent on the system injector; wait_for_end() returns once its thread has closed the injector.
    InputAgent start(std::optional<DisplayRect> display) {
        // A fresh promise for each agent lets one test start several, one after the other, as the
        // pointer test does.
        auto closed = std::make_shared<std::promise<void>>();
        closed_ = closed->get_future();
        auto started = start_input_agent(display, [closed]() -> Result<std::unique_ptr<InputInjector>, InputError> {
            auto inner = open_system_input_injector();
            // A failure to open the injector is handed on, so it surfaces as the error of
            // `start_input_agent`.
            if (!inner) return fail(inner.take_error());
            return std::unique_ptr<InputInjector>(std::make_unique<ObservedInjector>(std::move(*inner), closed));
        });
        EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
        return std::move(started.value());
    }
    // Close the agent's command channel first, by letting the InputAgent go out of scope or
    // resetting `commands`; a running agent would keep the injector and this wait would fail after
    // 10 seconds.
    void wait_for_end() { ASSERT_EQ(closed_.wait_for(std::chrono::seconds(10)), std::future_status::ready); }

    // A mapped window that has the keyboard focus and reports keys and buttons.
    DisplayRect open_window() {
        const DisplayRect rect{200, 100, 320, 240};
        window_ = XCreateSimpleWindow(observer_, DefaultRootWindow(observer_), rect.x, rect.y, rect.width,
                                      rect.height, 0, 0, 0);
        XSetWindowAttributes attributes{};
        // Keeps a window manager, if there is one, from redirecting the mapping. It has to be set
        // before the window is mapped to have that effect.
        attributes.override_redirect = True;
        XChangeWindowAttributes(observer_, window_, CWOverrideRedirect, &attributes);
        XSelectInput(observer_, window_,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
        XMapWindow(observer_, window_);
        XEvent event;
        // Blocks until the window is mapped, since focusing a window that is not viewable is an X
        // error. Only structure events are taken from the queue, so key and button events stay for
        // `window_events`.
        do XWindowEvent(observer_, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(observer_, window_, RevertToParent, CurrentTime);
        XSync(observer_, False);
        return rect;
    }

    // Every key and button event the window has received, as text.
    std::vector<std::string> window_events() {
        XSync(observer_, False);
        std::vector<std::string> out;
        while (XPending(observer_) > 0) {
            XEvent event;
            XNextEvent(observer_, &event);
            if (event.type == KeyPress || event.type == KeyRelease) {
                // Index 0 is the keysym without modifiers, so a key has the same name whether or
                // not Shift is down. A keysym without a name is written as "?".
                const KeySym sym = XLookupKeysym(&event.xkey, 0);
                const char* name = XKeysymToString(sym);
                out.push_back(std::string(event.type == KeyPress ? "press " : "release ") + (name ? name : "?") +
                              " " + std::to_string(event.xkey.keycode));
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                out.push_back(std::string(event.type == ButtonPress ? "button " : "button-up ") +
                              std::to_string(event.xbutton.button));
            }
        }
        return out;
    }

    struct PointerState {
        int x = -1;
        int y = -1;
        unsigned mask = 0;
    };
    // The mask carries both the held buttons and the active modifiers. The out parameters that are
    // not used are still required by XQueryPointer.
    PointerState pointer() {
        Window root, child;
        int wx, wy;
        PointerState state;
        XQueryPointer(observer_, DefaultRootWindow(observer_), &root, &child, &state.x, &state.y, &wx, &wy,
                      &state.mask);
        return state;
    }
    // The keymap has one bit per keycode, 32 bytes for 256 keys, and does not cover mouse buttons,
    // so those are checked through the pointer mask.
    bool anything_held() {
        std::array<char, 32> keys{};
        XQueryKeymap(observer_, keys.data());
        for (char byte : keys)
            if (byte != 0) return true;
        return (pointer().mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
    }
    // The agent's commands take effect asynchronously; this waits for a state it must reach.
    template <class Predicate>
    bool eventually(Predicate predicate) {
        // Asks again every 2 ms for up to 10 seconds. The predicate should query the server anew
        // on each call, as those built on `pointer` and `anything_held` do.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static inline testing::XvfbServer* server_ = nullptr;
    Display* observer_ = nullptr;
    Window window_ = 0;
    std::future<void> closed_;
};

TEST_F(XTestAgent, PointerLandsWhereTheFractionsSay) {
    struct Case {
        std::optional<DisplayRect> display;
        float x, y;
        int want_x, want_y;
    };
    // A fraction spans the width minus one: 0.5 gives 100 + 0.5 * 399 = 299.5, and 1.0 gives 499,
    // the last pixel inside. Fractions outside 0 to 1 are clamped, so 2.0 also gives 499. The last
    // display reaches past the screen: 1000 + 799 = 1799 is held at 1279.
    const Case cases[] = {
        {DisplayRect{100, 50, 400, 300}, 0.5f, 0.5f, 300, 200},  // 299.5 and 199.5, rounded away from zero
        {DisplayRect{100, 50, 400, 300}, 1.0f, 1.0f, 499, 349},
        {DisplayRect{100, 50, 400, 300}, 2.0f, -1.0f, 499, 50},
        {std::nullopt, 1.0f, 1.0f, screen_width - 1, screen_height - 1},
        {std::nullopt, 0.0f, 0.0f, 0, 0},
        {DisplayRect{1000, 700, 800, 600}, 1.0f, 1.0f, screen_width - 1, screen_height - 1},
    };
    for (const auto& c : cases) {
        {
            // The agent lives only in this block. Leaving it closes the channel, the command
            // already queued is still carried out, and after `wait_for_end` the pointer has its
            // final position.
            InputAgent agent = start(c.display);
            agent.commands.try_send(InputCommand::Pointer{c.x, c.y});
        }
        wait_for_end();
        const PointerState p = pointer();
        EXPECT_EQ(p.x, c.want_x) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.want_y) << c.x << "," << c.y;
    }
}

TEST_F(XTestAgent, KeysReachTheFocusedWindowAsTheirOwnKeys) {
    // The window must have the focus before the agent types, because X sends key events to the
    // focused window.
    open_window();
    {
        InputAgent agent = start(std::nullopt);
        // The list mixes letters, digits, arrows, keypad and function keys. NumpadEnter and
        // ControlRight have a twin elsewhere on the keyboard, and the keycodes expected below show
        // that the right one was pressed.
        for (const char* code : {"KeyA", "ArrowUp", "NumpadEnter", "ControlRight", "Digit1", "F12"}) {
            agent.commands.try_send(InputCommand::Key{code, true});
            agent.commands.try_send(InputCommand::Key{code, false});
        }
    }
    wait_for_end();
    EXPECT_EQ(window_events(),
              (std::vector<std::string>{"press a 38", "release a 38", "press Up 111", "release Up 111",
                                        "press KP_Enter 104", "release KP_Enter 104", "press Control_R 105",
                                        "release Control_R 105", "press 1 10", "release 1 10", "press F12 96",
                                        "release F12 96"}));
}

TEST_F(XTestAgent, WheelAwayFromTheUserScrollsUp) {
    const DisplayRect window = open_window();
    {
        InputAgent agent = start(window);
        // Button events go to the window under the pointer. The window serves as the display here,
        // so 0.5 lands at 360, 220, its centre.
        agent.commands.try_send(InputCommand::Pointer{0.5f, 0.5f});
        // W3C deltas: negative deltaY is the wheel turned away from the user, scrolling up.
        agent.commands.try_send(InputCommand::Wheel{0, -100});
        // A delta of 100 is one notch and yields one press and release. X reports the wheel as
        // buttons: 4 up, 5 down, 6 left, 7 right.
        agent.commands.try_send(InputCommand::Wheel{0, 100});
        agent.commands.try_send(InputCommand::Wheel{-100, 0});
        agent.commands.try_send(InputCommand::Wheel{100, 0});
        // Two half notches make one.
        agent.commands.try_send(InputCommand::Wheel{0, -50});
        // The first -50 causes no click by itself; the two add up to -100 and give the fifth and
        // last pair, button 4.
        agent.commands.try_send(InputCommand::Wheel{0, -50});
    }
    wait_for_end();
    EXPECT_EQ(window_events(), (std::vector<std::string>{"button 4", "button-up 4", "button 5", "button-up 5",
                                                         "button 6", "button-up 6", "button 7", "button-up 7",
                                                         "button 4", "button-up 4"}));
}

TEST_F(XTestAgent, ReleaseAllAndChannelCloseLeaveNothingHeld) {
    // The server is shared, so this makes sure that nothing is held before the test presses
    // anything.
    ASSERT_FALSE(anything_held());
    // Buttons 0 and 2 are numbered as in W3C events and appear in X as buttons 1 and 3.
    const std::vector<InputCommand> presses = {InputCommand::Key{"ShiftLeft", true},
                                               InputCommand::Key{"ControlRight", true},
                                               InputCommand::Key{"KeyQ", true}, InputCommand::Button{0, true},
                                               InputCommand::Button{2, true}};
    // KeyQ does not show in the mask, but it is sent before both buttons, so it has been handled
    // by the time they are seen down.
    auto all_pressed = [&] {
        const unsigned mask = pointer().mask;
        return (mask & Button1Mask) && (mask & Button3Mask) && (mask & ShiftMask) && (mask & ControlMask);
    };

    InputAgent agent = start(std::nullopt);
    for (const auto& command : presses) agent.commands.try_send(command);
    ASSERT_TRUE(eventually(all_pressed));
    agent.commands.try_send(InputCommand::ReleaseAll{});
    EXPECT_TRUE(eventually([&] { return !anything_held(); }));

    // The second round also shows that the agent goes on working after a ReleaseAll.
    for (const auto& command : presses) agent.commands.try_send(command);
    ASSERT_TRUE(eventually(all_pressed));
    agent.commands.reset();  // the channel closes without a Shutdown
    wait_for_end();
    EXPECT_FALSE(anything_held());
    // Neither round may have left an error behind in the agent.
    EXPECT_EQ(agent.last_error->take(), std::nullopt);
}

// The desktop session the agent finds in the environment.
class SessionEnvironment : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so both variables are put back after each
    // test; otherwise later tests would look for the wrong display.
    void SetUp() override {
        save("DISPLAY", display_);
        save("WAYLAND_DISPLAY", wayland_);
    }
    void TearDown() override {
        restore("DISPLAY", display_);
        restore("WAYLAND_DISPLAY", wayland_);
    }
    // A null value removes the variable, which is different from setting it to an empty string.
    static void set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Passes no factory, so the agent opens the system injector itself from the environment. An
    // unexpected success comes back as "started" and fails the comparison with a readable text.
    static std::string start_failure() {
        auto started = start_input_agent(std::nullopt);
        return started.ok() ? "started" : started.error();
    }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        // Copied into a string, because the pointer from getenv may become invalid when the
        // variable is changed. An unset variable leaves the slot empty, and `restore` then unsets
        // it again.
        if (const char* value = std::getenv(name)) slot = value;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        set(name, slot ? slot->c_str() : nullptr);
    }
    std::optional<std::string> display_;
    std::optional<std::string> wayland_;
};

TEST_F(SessionEnvironment, WithoutAnX11DisplayTheAgentDoesNotStart) {
    set("DISPLAY", nullptr);
    set("WAYLAND_DISPLAY", "wayland-0");
    // With no X display but a Wayland one set, the message names Wayland as the reason; with
    // neither, it is the general one below.
    EXPECT_EQ(start_failure(), "esta sessão Linux usa Wayland; o controle remoto só funciona em uma sessão X11");

    set("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(start_failure(), "a injeção nativa de teclado e mouse não está disponível nesta plataforma");

    set("DISPLAY", ":2147483000");
    // DISPLAY is set but the connection fails, so the message repeats the display name that was
    // tried.
    EXPECT_EQ(start_failure(), "não foi possível conectar ao servidor X11 :2147483000");
}

}  // namespace
}  // namespace corvane
