#pragma once
// The system clipboard as the screens use it. UI thread only.

#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvane::app {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard; the error is a text for the user.
    virtual Result<void, std::string> set_text(const std::string& text) = 0;
    // The clipboard's text, none when it holds no text.
    virtual std::optional<std::string> text() = 0;
};

}  // namespace corvane::app
