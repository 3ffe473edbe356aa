#pragma once
// What the frame update asks of the native window. UI thread only; other threads use
// window_requests.hpp.

#include "core/clock.hpp"

namespace corvane::app {

class WindowControl {
public:
    virtual ~WindowControl() = default;

    virtual void minimize() = 0;
    // Un-minimises the window and gives it the input focus.
    virtual void restore_and_focus() = 0;
    // Shows the window (also when hidden), restores it when minimised and brings it to the front.
    virtual void show_and_raise() = 0;
    virtual void hide() = 0;
    // Asks for the user's attention (the window system's urgency hint; one look for every level).
    virtual void request_attention() = 0;
    virtual bool has_focus() const = 0;
    // Takes the window out of the always-on-top state.
    virtual void clear_topmost() = 0;
    // Full screen on the window's monitor in its current mode; leaving restores the windowed rectangle.
    virtual void enter_full_screen() = 0;
    virtual void leave_full_screen() = 0;

    // The user asked to close the window (title-bar button, window manager); cancel_close() takes the
    // request back, close() makes one.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    virtual void close() = 0;

    // Asks for a frame within `delay` even without input.
    virtual void repaint_after(Duration delay) = 0;
};

}  // namespace corvane::app
