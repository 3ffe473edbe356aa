#pragma once
// X errors of one connection, caught instead of reaching the process-wide handler.
//
// X errors arrive asynchronously and would reach the process-wide handler, whose default ends the
// process. A per-display hook takes every error of a watched connection instead and keeps the first one
// until its owner looks after its next round trip. Include after Xlib.

namespace corvane::x11 {

class ErrorTrap {
public:
    // From now on, errors of `display` are kept here.
    static void watch(Display* display);
    // Call before closing `display`.
    static void forget(Display* display);
    // The error code caught since the last call, or 0.
    static int take(Display* display);
};

}  // namespace corvane::x11
