#pragma once
// The main window as the platform routines reach it. The application publishes its window once the
// window exists; from then on any thread may bring it to the front.

#include <functional>
#include <memory>

namespace corvane {

// What the application's window does for bring_window_to_front(). Every member may be called from
// any thread, so an implementation only records the request for the window's own thread and wakes it.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Shows the window (also when it was hidden to the tray), restores it when minimised and makes it
    // the active window.
    virtual void show_in_front() = 0;
    // Keeps the window above all others until the application takes that back.
    virtual void keep_on_top() = 0;
    // Asks once for the user's attention (the window's taskbar entry flashes).
    virtual void flash() = 0;
};

// The process-wide window slot: only the first window published stays.
void publish_main_window(std::shared_ptr<MainWindow> window);

// The process-wide repaint request of the user interface: only the first one published stays.
void publish_ui_repaint(std::function<void()> repaint);

// Shows the published window, restores it, makes it the active window; with `topmost` also keeps it
// above all others and sets the topmost flag; then flashes it once and asks for a repaint. Before a
// window is published it does nothing at all. Callable from any thread; never fails.
void bring_window_to_front(bool topmost);

// Takes the topmost flag back: true when bring_window_to_front() kept the window on top since the
// last call, and the flag is cleared in the same step.
bool take_window_topmost_flag();

}  // namespace corvane
