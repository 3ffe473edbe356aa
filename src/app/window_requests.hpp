#pragma once
// Requests any thread may make of the window: a repaint, a raise (optionally above every other
// window). They only set flags and wake the UI thread, which owns the window and applies them before
// its next frame; requests made between two frames coalesce.

#include <atomic>

namespace corvane::app {

class WindowRequests {
public:
    // Wakes the UI thread's wait; must be callable from any thread.
    using Waker = void (*)();

    // The frame attaches its window (its waker) once it exists and detaches it before it goes.
    void attach(Waker waker) { waker_.store(waker); }
    void detach() { waker_.store(nullptr); }
    bool attached() const { return waker_.load() != nullptr; }

    // request_ui_repaint.
    void request_repaint();
    // bring_window_to_front: nothing before a window is attached; otherwise show, restore, raise,
    // flash once, repaint, and with `topmost` keep it above the other windows.
    void request_raise(bool topmost);

    struct Pending {
        bool raise = false;
        bool topmost = false;
        bool repaint = false;
    };
    // Takes every pending request (UI thread).
    Pending take();

private:
    void wake();

    std::atomic<Waker> waker_{nullptr};
    std::atomic<bool> raise_{false};
    std::atomic<bool> topmost_{false};
    std::atomic<bool> repaint_{false};
};

// The process's one window.
WindowRequests& window_requests();

// Shorthands on the process's window.
void request_ui_repaint();
void bring_window_to_front(bool topmost);

// Set when the window was made always-on-top by a raise; the frame update clears it when it takes
// the window out of that state.
std::atomic<bool>& window_is_topmost();

}  // namespace corvane::app
