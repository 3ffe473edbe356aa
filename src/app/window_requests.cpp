/*
 * Turns calls from other threads into atomic flags plus a wake-up; the UI thread collects the
 * flags with take().
 */
#include "app/window_requests.hpp"

#include <memory>

namespace corvane::app {

namespace {

// Never destroyed: other threads may raise the window while the process ends.
std::shared_ptr<WindowRequests>& shared_requests() {
    static auto* requests = new std::shared_ptr<WindowRequests>(std::make_shared<WindowRequests>());
    return *requests;
}

}  // namespace

void WindowRequests::attach(Waker waker) {
    // Stored before the object is published, so a request arriving through the published window
    // already finds a waker.
    waker_.store(waker);
    publish_main_window(shared_requests());
    publish_ui_repaint(request_ui_repaint);
}

void WindowRequests::wake() {
    // Loaded once into a local: detach() may clear the member between the test and the call.
    if (Waker waker = waker_.load()) waker();
}

void WindowRequests::show_in_front() {
    // The flag goes first; a thread woken earlier could find nothing and sleep again.
    show_.store(true);
    wake();
}

void WindowRequests::keep_on_top() {
    on_top_.store(true);
    wake();
}

void WindowRequests::flash() {
    flash_.store(true);
    wake();
}

void WindowRequests::repaint() {
    repaint_.store(true);
    wake();
}

WindowRequests::Pending WindowRequests::take() {
    Pending pending;
    // exchange() reads and clears in one step, so a request arriving in between is not lost.
    pending.show = show_.exchange(false);
    pending.on_top = on_top_.exchange(false);
    pending.flash = flash_.exchange(false);
    pending.repaint = repaint_.exchange(false);
    return pending;
}

WindowRequests& window_requests() { return *shared_requests(); }

void request_ui_repaint() { window_requests().repaint(); }

}  // namespace corvane::app
