// The keyboard capture on a real X server (a private Xvfb) with a window manager (openbox) whose
// shortcuts switch desktops: keys are typed through XTest and followed to the session, the window
// manager and the windows.

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keyboard_capture_harness.hpp"
#include "platform/keyboard_capture_threads.hpp"
#include "support/openbox.hpp"
#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/x11_events.hpp"

namespace corvane {
namespace {

using testing::PrivateLog;
using testing::RecordingSession;
using Keys = std::vector<std::string>;

// Alt+Tab and Super+E, the shortcuts under test, and Super+S, typed after capture as a marker: each
// goes to a desktop of its own, so that every one the window manager acts on shows on the root window.
constexpr const char* openbox_config = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops><number>4</number><firstdesk>1</firstdesk></desktops>
  <keyboard>
    <keybind key="A-Tab"><action name="GoToDesktop"><to>2</to></action></keybind>
    <keybind key="W-e"><action name="GoToDesktop"><to>3</to></action></keybind>
    <keybind key="W-s"><action name="GoToDesktop"><to>4</to></action></keybind>
  </keyboard>
</openbox_config>
)";

// X keycodes of the evdev keymap.
constexpr unsigned alt_left = 64, tab = 23, super_left = 133, key_e = 26, key_s = 39, shift_left = 50, key_a = 38,
                   alt_gr = 108;

// Upper bound for waiting on X events, on the end of the hook thread and on the injected key
// counter.
constexpr auto event_wait = std::chrono::seconds(10);

bool wait_for_event(Display* display, auto wanted) {
    return testing::wait_for_x_event(display, event_wait, wanted);
}

// The mode tells a keyboard grab (NotifyGrab, NotifyUngrab) from an ordinary focus change, which
// carries NotifyNormal. Without it, moving the focus by hand would look like a grab.
auto focus_event(int type, Window window, int mode) {
    return [=](const XEvent& event) {
        return event.type == type && event.xfocus.window == window && event.xfocus.mode == mode;
    };
}

class X11KeyboardGrab : public ::testing::Test {
protected:
    // The X server must come first, since openbox is a client of it; teardown goes the other way
    // round. Both are shared by the tests of the suite, so the desktop one test leaves shown is
    // where the next one begins.
    static void SetUpTestSuite() {
        xvfb_ = new testing::XvfbServer();
        openbox_ = new testing::OpenboxServer(openbox_config);
    }
    static void TearDownTestSuite() {
        delete openbox_;
        delete xvfb_;
    }

    // Two connections play two clients: `app_` owns the windows and receives their events,
    // `typist_` fakes the keys and competes for the grab. The sync makes the server handle the
    // focus request before the check.
    void SetUp() override {
        app_ = XOpenDisplay(nullptr);
        typist_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(app_ && typist_);
        other_ = open_window();
        window_ = open_window();
        XSetInputFocus(app_, window_, RevertToParent, CurrentTime);
        XSync(app_, False);
        ASSERT_EQ(focus(), window_);
    }

    // The hook thread must have ended before the registry is reset and the displays are closed.
    // Waiting on the future gives a bounded wait, so a stuck hook fails the test and does not hang
    // it.
    void TearDown() override {
        if (state_.stop) {
            state_.stop->store(true);
            ASSERT_EQ(hook_ended_.wait_for(event_wait), std::future_status::ready);
        }
        registry_->reset({}, {});
        XCloseDisplay(typist_);
        XCloseDisplay(app_);  // takes its windows along
    }

    // A mapped window on every desktop that reports focus and keys to the application's connection.
    Window open_window() {
        Window window = XCreateSimpleWindow(app_, DefaultRootWindow(app_), 100, 100, 300, 200, 0, 0, 0);
        // In EWMH this value means all desktops. The tests switch desktops, and a window bound to
        // one of them would be hidden and lose the focus. Xlib takes 32-bit property data as an
        // array of longs, hence the type, even where a long has 64 bits.
        const unsigned long every_desktop = 0xFFFFFFFF;
        XChangeProperty(app_, window, XInternAtom(app_, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&every_desktop), 1);
        // Selected before mapping, or the MapNotify awaited below could be missed. The wait
        // matters as well: X refuses to focus a window that is not viewable yet.
        XSelectInput(app_, window, FocusChangeMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask);
        XMapWindow(app_, window);
        EXPECT_TRUE(
            wait_for_event(app_, [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == window; }));
        return window;
    }

    Window focus() {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(app_, &focused, &revert);
        return focused;
    }

    // Runs the real hook function inside a wrapper that fulfils a promise when it returns, which
    // is how the tests learn that the thread is done. With `injected_keys_are_real` false, keys
    // faked through XTest are counted as injected and not forwarded.
    void start(CaptureWindowId window, bool injected_keys_are_real = true) {
        std::promise<void> ended;
        // Each start gets a new future, so a test may start capture more than once, provided the
        // previous hook has ended.
        hook_ended_ = ended.get_future();
        KeyboardCaptureSetup setup;
        setup.registry = registry_;
        setup.first_key_logged = make_shared_flag();
        setup.hook = [registry = registry_, window, injected_keys_are_real,
                      ended = std::make_shared<std::promise<void>>(std::move(ended))](OneshotSender<bool> ready,
                                                                                      SharedFlag stop) {
            keyboard_hook_thread(std::move(ready), std::move(stop), registry, {window, injected_keys_are_real});
            ended->set_value();
        };
        state_ = start_keyboard_capture(nullptr, std::move(setup));
        // Connects the recording session as the receiver of captured keys; without this
        // `session_.next` would have nothing to return.
        if (state_.session_commands) state_.session_commands->fill(session_.sender());
    }

    // Drops the application's events so far, such as the focus events of the window manager's own grabs.
    void forget_events() {
        // The sync brings events the server has already sent into the local queue, where the loop
        // can drop them.
        XSync(app_, False);
        while (XPending(app_) > 0) {
            XEvent event;
            XNextEvent(app_, &event);
        }
    }

    // Switches capture on and waits until the window holds the keyboard grab.
    void capture_on() {
        // The flag is empty when capture is unavailable. A failed assertion here leaves only this
        // helper, not the calling test.
        ASSERT_TRUE(state_.capture);
        // Must come before the flag is set: a FocusOut left over from one of openbox's own grabs
        // would otherwise end the wait too early.
        forget_events();
        state_.capture->store(true);
        ASSERT_TRUE(wait_for_event(app_, focus_event(FocusOut, window_, NotifyGrab)));
    }
    void capture_off() {
        forget_events();
        state_.capture->store(false);
        // Once this event has arrived the grab is released, and other clients and the window
        // manager's shortcuts get keys again.
        ASSERT_TRUE(wait_for_event(app_, focus_event(FocusIn, window_, NotifyUngrab)));
    }

    // Each pair is a keycode and whether it goes down. The last argument of XTestFakeKeyEvent is a
    // delay, so CurrentTime, which is 0, means at once. The sync returns after the server has
    // processed the whole sequence.
    void type(std::initializer_list<std::pair<unsigned, bool>> keys) {
        for (auto [keycode, down] : keys) XTestFakeKeyEvent(typist_, keycode, down ? True : False, CurrentTime);
        XSync(typist_, False);
    }
    // Presses the modifier around the key, giving four events in all, the number the injected key
    // test expects.
    void tap(unsigned modifier, unsigned keycode) {
        type({{modifier, true}, {keycode, true}, {keycode, false}, {modifier, false}});
    }

    // Probes whether someone else holds the keyboard: X answers AlreadyGrabbed in that case. A
    // grab that succeeds is given back at once, so that it does not swallow the keys typed next.
    int grab_from_another_client() {
        const int result = XGrabKeyboard(typist_, DefaultRootWindow(typist_), False, GrabModeAsync, GrabModeAsync,
                                         CurrentTime);
        if (result == GrabSuccess) XUngrabKeyboard(typist_, CurrentTime);
        XSync(typist_, False);
        return result;
    }

    static inline testing::XvfbServer* xvfb_ = nullptr;
    static inline testing::OpenboxServer* openbox_ = nullptr;
    PrivateLog log_;
    Display* app_ = nullptr;
    Display* typist_ = nullptr;
    Window window_ = 0;
    Window other_ = 0;
    // Shared with the hook's lambda, so it stays alive as long as the thread may use it.
    std::shared_ptr<KeyboardRegistry> registry_ = std::make_shared<KeyboardRegistry>();
    RecordingSession session_;
    KeyboardCaptureState state_;
    std::future<void> hook_ended_;
};

// The desktop the window manager shows, followed through the root window's property.
class DesktopWatch {
public:
    // Tests pass the `typist_` connection: `forget_events` empties the queue of `app_` and would
    // throw away desktop changes waiting there. The sync puts the selection into effect before any
    // key is typed.
    explicit DesktopWatch(Display* display)
        : display_(display), atom_(XInternAtom(display, "_NET_CURRENT_DESKTOP", False)) {
        XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
        XSync(display_, False);
    }
    ~DesktopWatch() { XSelectInput(display_, DefaultRootWindow(display_), NoEventMask); }

    // Asks the window manager for `desktop` and waits until it is shown, without recording it.
    bool switch_to(long desktop) {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = DefaultRootWindow(display_);
        request.xclient.message_type = atom_;
        request.xclient.format = 32;
        request.xclient.data.l[0] = desktop;
        request.xclient.data.l[1] = CurrentTime;
        // EWMH requests go to the root window with these two masks, which is how the window
        // manager receives them.
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
        XFlush(display_);
        // The current value is checked first, because asking for the desktop already shown need
        // not change the property, and the wait would then time out.
        const bool shown = current() == desktop || wait_until(desktop);
        // Forgets the desktops passed on the way, so `seen` starts with what the test itself
        // causes.
        seen_.clear();
        return shown;
    }

    // Waits until `desktop` is shown, recording every desktop shown on the way.
    bool wait_until(long desktop) {
        // A PropertyNotify names the property but not its value, so the value is read anew for
        // each event. Two changes in quick succession can therefore both be recorded with the
        // later value.
        return wait_for_event(display_, [&](const XEvent& event) {
            if (event.type != PropertyNotify || event.xproperty.atom != atom_) return false;
            seen_.push_back(current());
            return seen_.back() == desktop;
        });
    }

    const std::vector<long>& seen() const { return seen_; }

private:
    // Returns -1, which is no valid desktop, when the property cannot be read or is missing.
    long current() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data && count == 1)
            value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return value;
    }

    Display* display_;
    Atom atom_;
    std::vector<long> seen_;
};

TEST_F(X11KeyboardGrab, AltTabAndSuperGoToTheSessionAndNotToTheWindowManager) {
    DesktopWatch desktops(typist_);
    ASSERT_TRUE(desktops.switch_to(0));
    start(window_);
    ASSERT_TRUE(state_.capture);
    EXPECT_EQ(log_.lines(), Keys{"teclado: captura do sistema ativa"});

    // Not captured: the window manager acts on both shortcuts.
    tap(alt_left, tab);
    ASSERT_TRUE(desktops.wait_until(1));
    tap(super_left, key_e);
    ASSERT_TRUE(desktops.wait_until(2));

    capture_on();
    // A second client is refused, which proves a real keyboard grab and not just a set flag.
    EXPECT_EQ(grab_from_another_client(), AlreadyGrabbed);
    tap(alt_left, tab);
    type({{alt_gr, true}, {alt_gr, false}});
    tap(super_left, key_e);
    // Four events for each of the two shortcuts and two for AltGr, in the order typed. AltGr
    // arrives as AltRight.
    EXPECT_EQ(session_.next(10), (Keys{"AltLeft down", "Tab down", "Tab up", "AltLeft up", "AltRight down",
                                       "AltRight up", "MetaLeft down", "KeyE down", "KeyE up", "MetaLeft up"}));

    capture_off();
    EXPECT_EQ(grab_from_another_client(), GrabSuccess);
    // The marker: its desktop change comes after whatever the earlier keys caused. Had the window
    // manager acted on the captured Alt+Tab, an extra 1 would stand before the 3.
    tap(super_left, key_s);
    ASSERT_TRUE(desktops.wait_until(3));
    EXPECT_EQ(desktops.seen(), (std::vector<long>{1, 2, 3})) << "the window manager saw a captured key";
    // The marker was typed with capture off, so it must not reach the session either.
    EXPECT_EQ(session_.queued(), Keys{});
    EXPECT_EQ(registry_->counters().injected, 0u);
}

TEST_F(X11KeyboardGrab, FocusMovedAwayReleasesEveryHeldKey) {
    start(window_);
    capture_on();
    // Both keys are left down on purpose, so that they are still held when the focus moves.
    type({{shift_left, true}, {key_a, true}});
    ASSERT_EQ(session_.next(2), (Keys{"ShiftLeft down", "KeyA down"}));

    XSetInputFocus(app_, other_, RevertToParent, CurrentTime);
    XSync(app_, False);
    auto released = session_.next(2);
    // The order in which held keys are released is not part of what is tested, so the list is
    // sorted before comparing.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (Keys{"KeyA up", "ShiftLeft up"}));

    // The grab went with the focus: the real releases reach the window in front.
    type({{key_a, false}, {shift_left, false}});
    EXPECT_TRUE(wait_for_event(app_, [&](const XEvent& e) {
        return e.type == KeyRelease && e.xkey.window == other_ && e.xkey.keycode == shift_left;
    }));
    // The session was already told of both releases when the focus left; the real ones must not
    // arrive there a second time.
    EXPECT_EQ(session_.queued(), Keys{});

    // Focus back with capture still on: grabbed again.
    XSetInputFocus(app_, window_, RevertToParent, CurrentTime);
    XSync(app_, False);
    EXPECT_TRUE(wait_for_event(app_, focus_event(FocusOut, window_, NotifyGrab)));
}

TEST_F(X11KeyboardGrab, InjectedKeysAreCountedAndNotForwarded) {
    start(window_, false);
    capture_on();
    tap(alt_left, tab);
    const auto deadline = std::chrono::steady_clock::now() + event_wait;
    // The counters change on the hook's side without an X event to wait for, so they are polled
    // until the four events of the tap are in or the deadline passes.
    while (registry_->counters().injected < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(registry_->counters().injected, 4u);
    // An injected key counts in both counters: as an event and as injected.
    EXPECT_EQ(registry_->counters().events, 4u);
    EXPECT_EQ(session_.queued(), Keys{});
}

TEST_F(X11KeyboardGrab, WithoutAWindowToWatchCaptureIsUnavailable) {
    // Leaves an id that looks valid but names no window any more; the sync makes sure the server
    // has destroyed it before capture starts.
    const Window gone = XCreateSimpleWindow(app_, DefaultRootWindow(app_), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(app_, gone);
    XSync(app_, False);
    for (CaptureWindowId window : {CaptureWindowId{0}, CaptureWindowId{gone}}) {
        // A log of its own per round, so the comparison sees just the one line of that start.
        PrivateLog log;
        start(window);
        EXPECT_FALSE(state_.capture) << window;
        EXPECT_EQ(log.lines(), Keys{"teclado: captura do sistema indisponível; usando eventos da janela"});
        // The hook must end by itself here, with no stop requested, and before the next round
        // replaces its future.
        ASSERT_EQ(hook_ended_.wait_for(event_wait), std::future_status::ready);
    }
}

}  // namespace
}  // namespace corvane
