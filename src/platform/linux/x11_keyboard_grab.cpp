// The system keyboard hook on X11. X has no global low-level hook: while capture is on and the window
// has the keyboard focus, this thread's own connection grabs the keyboard for the window, so that every
// key comes here and none reaches the window manager's shortcuts (Alt+Tab, Super); otherwise it
// ungrabs. The window's focus stands in for "the foreground window is ours".
//
// Gaps against a low-level hook, accepted:
// - A key that the decision passes on while the grab is held (an injected key, a key the table cannot
//   name, or one that arrives between capture turning off and the ungrab) cannot be handed back to the
//   window: it is lost locally.
// - The core key events of a grab do not say where a key came from. Injected keys are told apart with
//   XInput 2.1 raw events, which every client gets whatever the grabs and which name their source
//   device: the XTEST keyboards are the injected ones. Without XInput 2.1 every key counts as real.
// - The hook's counters count only the keys that reach the grab, so none is counted as arriving while
//   another window is in front.

#include <poll.h>

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "platform/keyboard_capture_threads.hpp"
#include "platform/linux/evdev_key_codes.hpp"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/linux/x11_error_trap.hpp"

namespace corvane {

namespace {

// How often the thread looks at the capture flag and the stop flag when no event arrives: the delay
// of a grab or an ungrab after the interface changes its decision.
constexpr int FOLLOW_PERIOD_MS = 20;

class KeyboardGrab {
public:
    KeyboardGrab(Display* display, Window window, std::shared_ptr<KeyboardRegistry> registry,
                 bool injected_keys_are_real)
        : display_(display),
          window_(window),
          registry_(std::move(registry)),
          injected_keys_are_real_(injected_keys_are_real) {
        x11::ErrorTrap::watch(display_);
    }

    ~KeyboardGrab() {
        if (grabbed_) XUngrabKeyboard(display_, CurrentTime);
        registry_->set_window_in_front(false);
        XSync(display_, False);
        x11::ErrorTrap::forget(display_);
        XCloseDisplay(display_);
    }

    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;

    // Follows the window's focus from now on; false when the window cannot be watched.
    bool watch_window() {
        XSelectInput(display_, window_, FocusChangeMask | StructureNotifyMask);
        XSync(display_, False);
        if (x11::ErrorTrap::take(display_) != 0) return false;
        // Auto-repeat arrives as further presses without releases in between, as from a hook.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);
        find_injecting_keyboards();
        update_focus();
        return true;
    }

    void run(const SharedFlag& stop) {
        const int fd = ConnectionNumber(display_);
        while (!stop->load()) {
            follow_capture();
            XFlush(display_);
            if (XPending(display_) == 0) {
                pollfd readable{fd, POLLIN, 0};
                (void)poll(&readable, 1, FOLLOW_PERIOD_MS);
            }
            while (!stop->load() && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
        }
    }

private:
    // Grabs while capture is on and the window is in front, ungrabs otherwise. A grab that fails
    // (another client holds one, the window is not viewable) is tried again on the next pass.
    void follow_capture() {
        const bool wanted = registry_->capture_on() && registry_->window_in_front();
        if (wanted && !grabbed_) {
            select_raw_keys(true);
            grabbed_ = XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                       GrabSuccess;
            if (!grabbed_) select_raw_keys(false);
            (void)x11::ErrorTrap::take(display_);
        } else if (!wanted && grabbed_) {
            XUngrabKeyboard(display_, CurrentTime);
            select_raw_keys(false);
            grabbed_ = false;
        }
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case KeyPress:
            case KeyRelease: return key(event.xkey);
            case FocusIn:
            case FocusOut:
                // The focus events that a grab itself causes are no change of focus.
                if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) return;
                return update_focus();
            case UnmapNotify:
            case DestroyNotify:
                // The server ends a grab whose window stops being viewable.
                if (grabbed_) select_raw_keys(false);
                grabbed_ = false;
                return update_focus();
            case GenericEvent: return raw_key(event.xcookie);
            default: return;
        }
    }

    void key(const XKeyEvent& event) {
        KeyboardEvent out;
        out.released = event.type == KeyRelease;
        // Under the evdev keymap a keycode is the input-event code plus 8; AltGr (ISO_Level3_Shift) is
        // keycode 108, the right Alt.
        const auto evdev = static_cast<std::uint16_t>(event.keycode - EVDEV_TO_X_KEYCODE_OFFSET);
        if (event.keycode >= EVDEV_TO_X_KEYCODE_OFFSET) {
            if (auto position = evdev_to_scan_code(evdev)) {
                out.scan_code = position->scan;
                out.extended = position->extended;
            }
        }
        out.injected = injected(event.keycode);
        (void)registry_->hook_event(out);
    }

    // The key's raw event came just before its core event: remember where it came from.
    void raw_key(XGenericEventCookie& cookie) {
        if (cookie.extension != xi_opcode_ || !XGetEventData(display_, &cookie)) return;
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            if (raw->detail >= 0 && static_cast<std::size_t>(raw->detail) < last_source_.size())
                last_source_[static_cast<std::size_t>(raw->detail)] = raw->sourceid;
        }
        XFreeEventData(display_, &cookie);
    }

    bool injected(unsigned keycode) const {
        if (injected_keys_are_real_ || keycode >= last_source_.size()) return false;
        return xtest_keyboards_.contains(last_source_[keycode]);
    }

    // Finds the XTEST keyboards, whose keys are the injected ones.
    void find_injecting_keyboards() {
        int event_base = 0, error_base = 0;
        if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event_base, &error_base)) return;
        int major = 2, minor = 1;
        if (XIQueryVersion(display_, &major, &minor) != Success || (major == 2 && minor < 1)) return;

        // The server gives every master keyboard an XTEST slave, named after it.
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        constexpr std::string_view xtest_suffix = " XTEST keyboard";
        for (int i = 0; i < count; ++i) {
            const std::string_view name = devices[i].name ? devices[i].name : "";
            if (devices[i].use == XISlaveKeyboard && name.ends_with(xtest_suffix))
                xtest_keyboards_.insert(devices[i].deviceid);
        }
        if (devices) XIFreeDeviceInfo(devices);
        XSync(display_, False);
        (void)x11::ErrorTrap::take(display_);
    }

    // The raw key events of the whole desktop, asked for only while the grab is held.
    void select_raw_keys(bool on) {
        if (xtest_keyboards_.empty() || injected_keys_are_real_) return;
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        if (on) {
            XISetMask(bits.data(), XI_RawKeyPress);
            XISetMask(bits.data(), XI_RawKeyRelease);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    }

    // Whether the focus is on the window or inside it.
    void update_focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        bool ours = false;
        // PointerRoot (1) and None (0) are no window.
        for (Window at = focus; at > PointerRoot;) {
            if (at == window_) {
                ours = true;
                break;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display_, at, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root) break;
            at = parent;
        }
        (void)x11::ErrorTrap::take(display_);
        registry_->set_window_in_front(ours);
    }

    Display* display_;
    Window window_;
    std::shared_ptr<KeyboardRegistry> registry_;
    bool injected_keys_are_real_;
    bool grabbed_ = false;
    int xi_opcode_ = -1;
    std::set<int> xtest_keyboards_;
    std::array<int, 256> last_source_{};
};

}  // namespace

void keyboard_hook_thread(OneshotSender<bool> ready, SharedFlag stop, std::shared_ptr<KeyboardRegistry> registry,
                          KeyboardHookOptions options) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        (void)ready.send(false);
        return;
    }
    KeyboardGrab grab(display, static_cast<Window>(options.window), std::move(registry),
                      options.injected_keys_are_real);
    if (!grab.watch_window()) {
        (void)ready.send(false);
        return;
    }
    (void)ready.send(true);
    grab.run(stop);
}

}  // namespace corvane
