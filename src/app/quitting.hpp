#pragma once
// Leaving for good: the delayed exit that ends the process even when the frame does not.

namespace corvane::app {

inline constexpr auto delayed_exit_after_ms = 1500;

// Starts a thread that, 1.5 s later, flushes the standard streams and ends the process with exit
// code 0. When no thread can be started the process ends at once the same way.
void start_delayed_exit();

}  // namespace corvane::app
