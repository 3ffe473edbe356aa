#include "platform/held_keys.hpp"

#include <mutex>

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>

namespace corvane {

std::optional<HeldKeys> keys_held_now() {
    // One connection of its own for the life of the process, opened on first use; a display that
    // cannot be opened is tried again next time.
    static std::mutex mutex;
    static Display* display = nullptr;
    std::lock_guard lock(mutex);
    if (display == nullptr) display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    char bits[32] = {};
    XQueryKeymap(display, bits);
    HeldKeys held;
    for (std::size_t key = 0; key < held.size(); ++key)
        held[key] = (static_cast<unsigned char>(bits[key / 8]) >> (key % 8)) & 1U;
    return held;
}

}  // namespace corvane
