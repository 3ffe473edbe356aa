#pragma once
// The GTK thread "corvane-gtk": it runs gtk_main and owns every GTK object of the program (the tray
// icon, the file dialogs). Other threads hand it work with invoke(); what it learns goes back to the
// UI thread through atomics and a wake-up of the window, never by touching UI state.

#include <functional>
#include <memory>
#include <thread>

namespace corvane::app {

class GtkThread {
public:
    // Starts the thread and GTK on it; none when GTK cannot open the display.
    static std::unique_ptr<GtkThread> start();
    ~GtkThread();
    GtkThread(const GtkThread&) = delete;
    GtkThread& operator=(const GtkThread&) = delete;

    // Runs `work` on the GTK thread, soon; any thread.
    void invoke(std::function<void()> work);
    // Runs `work` on the GTK thread and waits for it to finish.
    void invoke_and_wait(std::function<void()> work);

private:
    GtkThread() = default;
    std::thread thread_;
};

}  // namespace corvane::app
