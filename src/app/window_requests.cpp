#include "app/window_requests.hpp"

namespace corvane::app {

void WindowRequests::wake() {
    if (Waker waker = waker_.load()) waker();
}

void WindowRequests::request_repaint() {
    repaint_.store(true);
    wake();
}

void WindowRequests::request_raise(bool topmost) {
    if (!attached()) return;
    if (topmost) topmost_.store(true);
    raise_.store(true);
    repaint_.store(true);
    wake();
}

WindowRequests::Pending WindowRequests::take() {
    Pending pending;
    pending.raise = raise_.exchange(false);
    pending.topmost = topmost_.exchange(false);
    pending.repaint = repaint_.exchange(false);
    return pending;
}

WindowRequests& window_requests() {
    static WindowRequests requests;
    return requests;
}

void request_ui_repaint() { window_requests().request_repaint(); }

void bring_window_to_front(bool topmost) { window_requests().request_raise(topmost); }

std::atomic<bool>& window_is_topmost() {
    static std::atomic<bool> topmost{false};
    return topmost;
}

}  // namespace corvane::app
