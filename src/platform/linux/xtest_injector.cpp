// Remote input on an X11 desktop through the XTest extension.

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/input_injector.hpp"
#include "platform/linux/evdev_key_codes.hpp"

// Last: Xlib's macros (None, Status, and min/max from Xlibint.h) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XTest.h>
#undef min
#undef max

#include "platform/linux/x11_error_trap.hpp"

namespace corvane {

namespace {

using x11::ErrorTrap;

// Owns its own X connection. Requests are only buffered when they are made, so each action ends in
// check(), which turns an asynchronous X error into the result of that same action.
class XTestInjector final : public InputInjector {
public:
    explicit XTestInjector(Display* display)
        : display_(display), screen_(DefaultScreen(display)), root_(RootWindow(display, screen_)) {
        // Must come before the first request: check() can only report errors of a watched display.
        ErrorTrap::watch(display_);
    }

    ~XTestInjector() override {
        // The order matters: the sync delivers what is still buffered and lets late errors arrive
        // while the trap is watching, and the display is forgotten before closing, since the trap
        // is keyed by a pointer that a later connection could reuse.
        XSync(display_, False);
        ErrorTrap::forget(display_);
        XCloseDisplay(display_);
    }

    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

    Result<DesktopLayout, InputError> desktop_layout() override {
        // The root window is the whole virtual desktop; its size is asked every time, so that a change
        // of the screen layout is seen on the next move.
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        const Status got = XGetGeometry(display_, root_, &root, &x, &y, &width, &height, &border, &depth);
        // Checked before the status, so that an X error is reported with the server's own text.
        if (auto checked = check(); !checked) return fail(checked.take_error());
        if (!got) return fail(InputError::rejected("XGetGeometry"));
        const DisplayRect desktop{0, 0, width, height};
        return DesktopLayout{desktop, desktop};
    }

    Result<void, InputError> move_pointer(PointerPosition position) override {
        // Halves round away from zero, so 99.5 becomes 100. The last argument is a delay, and
        // CurrentTime is 0: no wait.
        XTestFakeMotionEvent(display_, screen_, static_cast<int>(std::lround(position.x)),
                             static_cast<int>(std::lround(position.y)), CurrentTime);
        return check();
    }

    Result<void, InputError> press_button(MouseButton button, bool down) override {
        XTestFakeButtonEvent(display_, x_button(button), down ? True : False, CurrentTime);
        return check();
    }

    Result<void, InputError> turn_wheel(WheelAxis axis, std::int32_t amount) override {
        WheelNotches& notches = axis == WheelAxis::Vertical ? vertical_ : horizontal_;
        const std::int32_t count = notches.take(amount);
        // Nothing to send, so the round trip to the server is saved as well.
        if (count == 0) return {};
        // Buttons 4 and 5 scroll up and down, 6 and 7 left and right.
        const unsigned button = axis == WheelAxis::Vertical ? (count < 0 ? 4u : 5u) : (count < 0 ? 6u : 7u);
        // X has no wheel amount: each step is one click. A vertical count of -3 presses and
        // releases button 4 three times, and the single check afterwards covers all six requests.
        for (std::int32_t i = 0; i < std::abs(count); ++i) {
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
        return check();
    }

    Result<void, InputError> press_key(KeyScanCode key, bool down) override {
        const auto evdev = scan_code_to_evdev(key);
        // A key without an evdev code is refused before anything is sent.
        if (!evdev) return fail(InputError::unsupported());
        // Evdev code 100, for example, is sent as keycode 108.
        XTestFakeKeyEvent(display_, static_cast<unsigned>(*evdev + EVDEV_TO_X_KEYCODE_OFFSET), down ? True : False,
                          CurrentTime);
        return check();
    }

private:
    static unsigned x_button(MouseButton button) {
        switch (button) {
            case MouseButton::Left: return 1;
            case MouseButton::Middle: return 2;
            case MouseButton::Right: return 3;
        }
        // Reached only by a value outside the three enumerators, which counts as the right button.
        return 3;
    }

    // Waits until the server has handled every request so far; its first error fails the step.
    Result<void, InputError> check() {
        XSync(display_, False);
        // Taking the code also clears it, so an error fails one step and not the next one too.
        const int code = ErrorTrap::take(display_);
        if (code == 0) return {};
        char text[256] = {};
        XGetErrorText(display_, code, text, sizeof text);
        return fail(InputError::rejected(text));
    }

    Display* display_;
    int screen_;
    // Declared after screen_, because its initialiser reads screen_ and members are initialised in
    // declaration order.
    Window root_;
    WheelNotches vertical_;
    WheelNotches horizontal_;
};

// A variable that is set but empty counts as not set.
bool set_in_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

Result<std::unique_ptr<InputInjector>, InputError> open_system_input_injector() {
    // DISPLAY is looked at first, so a Wayland session that also offers an X server takes the X11
    // path.
    if (!set_in_environment("DISPLAY")) {
        if (set_in_environment("WAYLAND_DISPLAY")) return fail(InputError::wayland());
        return fail(InputError::unsupported());
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return fail(InputError::other(std::string("não foi possível conectar ao servidor X11 ") + XDisplayName(nullptr)));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // No injector owns the connection yet, so this path closes it itself.
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return fail(InputError::unsupported());
    }
    return std::unique_ptr<InputInjector>(std::make_unique<XTestInjector>(display));
}

}  // namespace corvane
