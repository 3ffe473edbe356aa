#pragma once
// The window as other threads reach it. bring_window_to_front() (platform/main_window.hpp), the show
// thread and request_ui_repaint() only record their requests here and wake the UI thread, which owns
// the window and applies them before its next frame; requests made between two frames coalesce.

#include <atomic>

#include "platform/main_window.hpp"

namespace corvane::app {

class WindowRequests final : public MainWindow {
public:
    // Wakes the UI thread's wait; must be callable from any thread.
    using Waker = void (*)();

    // The frame attaches its window once it exists (the first time this also publishes the object as
    // the process's main window) and detaches it before the window goes; meanwhile requests are kept
    // but wake nobody.
    void attach(Waker waker);
    void detach() { waker_.store(nullptr); }

    void show_in_front() override;
    void keep_on_top() override;
    void flash() override;
    void repaint();

    struct Pending {
        bool show = false;
        bool on_top = false;
        bool flash = false;
        bool repaint = false;
    };
    // Takes every pending request (UI thread).
    Pending take();
    // Drops a keep-on-top request not applied yet: the frame has just taken the window out of that
    // state, and a late request must not put it back without the topmost flag.
    void cancel_keep_on_top() { on_top_.store(false); }

private:
    void wake();

    std::atomic<Waker> waker_{nullptr};
    std::atomic<bool> show_{false};
    std::atomic<bool> on_top_{false};
    std::atomic<bool> flash_{false};
    std::atomic<bool> repaint_{false};
};

// The process's one window.
WindowRequests& window_requests();

// Asks for a frame soon; any thread, any number of times.
void request_ui_repaint();

}  // namespace corvane::app
