#pragma once
// Copying text to the system clipboard. The application's window owns the clipboard on the desktop
// and publishes itself here as the owner; this module keeps the limit, the retries and the texts.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

inline constexpr std::size_t CLIPBOARD_COPY_MAX_CHARS = 65536;

// What the clipboard owner reports for one attempt to place a text.
enum class ClipboardPlacement {
    Placed,
    Busy,    // someone else holds the clipboard right now; worth another try
    Refused, // the text could not be placed
};

class ClipboardOwner {
public:
    virtual ~ClipboardOwner() = default;
    virtual ClipboardPlacement place_text(const std::string& text) = 0;
};

// The process-wide clipboard owner: only the first one published stays.
void publish_clipboard_owner(std::shared_ptr<ClipboardOwner> owner);

// Places `text` (UTF-8) on the clipboard; the error is a text for the user. More than 65536
// characters are refused without touching the clipboard; a busy clipboard is tried 6 times, 5 ms
// apart. Copies of the whole process are serialised.
Result<void, std::string> copy_text_to_clipboard(std::string_view text);

}  // namespace corvane
