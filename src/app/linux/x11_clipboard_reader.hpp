#pragma once
// Reading the clipboard's text without waiting on its owner on the UI thread: the request goes out on
// an X connection and a thread of their own, and an owner that never answers costs a bounded wait
// there, not a frozen window.

#include <functional>
#include <future>
#include <optional>
#include <string>

#include "core/clock.hpp"

namespace corvane::app {

// The longest wait for the clipboard's owner to hand over its text.
inline constexpr Duration clipboard_read_limit = std::chrono::seconds(2);

// Starts reading the CLIPBOARD selection as UTF-8 text; the result is none when the clipboard holds no
// text, its owner did not answer within `limit`, or there is no display. `done` is called (on the
// reading thread) once the result is set.
std::future<std::optional<std::string>> read_clipboard_text_async(std::function<void()> done,
                                                                  Duration limit = clipboard_read_limit);

}  // namespace corvane::app
