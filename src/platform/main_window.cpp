/*
 * Keeps one window and one repaint callback for the whole process behind a mutex, and passes
 * requests to raise the window on to them. The topmost flag is a separate atomic, set when a raise
 * keeps the window on top and cleared by whoever takes it.
 */
#include "platform/main_window.hpp"

#include <atomic>
#include <mutex>

namespace corvane {

namespace {

struct WindowSlots {
    std::mutex mutex;
    std::shared_ptr<MainWindow> window;
    std::function<void()> repaint;
};

WindowSlots& window_slots() {
    static auto* slots = new WindowSlots;  // never destroyed: other threads may raise the window during exit
    return *slots;
}

std::atomic<bool> window_topmost_flag{false};

}  // namespace

void publish_main_window(std::shared_ptr<MainWindow> window) {
    auto& slots = window_slots();
    std::lock_guard lock(slots.mutex);
    if (!slots.window) slots.window = std::move(window);
}

void publish_ui_repaint(std::function<void()> repaint) {
    auto& slots = window_slots();
    std::lock_guard lock(slots.mutex);
    if (!slots.repaint) slots.repaint = std::move(repaint);
}

void bring_window_to_front(bool topmost) {
    // Copied under the lock and called after it is released, so a callback may publish without
    // deadlock and the window stays alive during the calls.
    std::shared_ptr<MainWindow> window;
    std::function<void()> repaint;
    {
        auto& slots = window_slots();
        std::lock_guard lock(slots.mutex);
        window = slots.window;
        repaint = slots.repaint;
    }
    if (!window) return;
    window->show_in_front();
    if (topmost) {
        window->keep_on_top();
        window_topmost_flag.store(true, std::memory_order_release);
    }
    window->flash();
    if (repaint) repaint();
}

bool take_window_topmost_flag() { return window_topmost_flag.exchange(false, std::memory_order_acq_rel); }

}  // namespace corvane
