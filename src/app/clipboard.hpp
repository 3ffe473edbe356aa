#pragma once
// The system clipboard as the screens use it. UI thread only.

#include <future>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvane::app {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard; the error is a text for the user.
    virtual Result<void, std::string> set_text(const std::string& text) = 0;
    // Starts reading the clipboard's text without blocking; the result, ready within a bounded time,
    // is none when the clipboard holds no text or could not be read.
    virtual std::future<std::optional<std::string>> read_text() = 0;
};

}  // namespace corvane::app
