#pragma once
// Waiting for X events in tests. Include after Xlib.

#include <poll.h>

#include <chrono>

namespace corvane::testing {

// Reads events of `display` until one satisfies `wanted` (the others are dropped); false once `timeout`
// has passed without one.
template <class Wanted>
bool wait_for_x_event(Display* display, std::chrono::milliseconds timeout, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (wanted(event)) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        (void)poll(&readable, 1, static_cast<int>(left.count()));
    }
}

}  // namespace corvane::testing
