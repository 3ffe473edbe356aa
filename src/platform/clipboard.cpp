/*
 * Places text on the system clipboard through an owner object that must be published first. One
 * mutex guards the owner and the broken flag, and it stays locked for a whole copy, retries
 * included. The owner's answer for the last attempt decides the result.
 */
#include "platform/clipboard.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/utf8.hpp"

namespace corvane {

namespace {

constexpr int open_attempts = 6;
constexpr auto attempt_pause = std::chrono::milliseconds(5);

struct ClipboardState {
    std::mutex mutex;
    std::shared_ptr<ClipboardOwner> owner;
    bool broken = false;  // an earlier copy ended abnormally while it held the lock
};

ClipboardState& clipboard_state() {
    static auto* state = new ClipboardState;  // never destroyed: the UI may copy during exit
    return *state;
}

}  // namespace

void publish_clipboard_owner(std::shared_ptr<ClipboardOwner> owner) {
    auto& state = clipboard_state();
    std::lock_guard lock(state.mutex);
    // A later owner is dropped without an error, so the first one serves for the life of the
    // process.
    if (!state.owner) state.owner = std::move(owner);
}

Result<void, std::string> copy_text_to_clipboard(std::string_view text) {
    // Counts characters, not bytes, and runs before the lock, so an oversized text never waits for
    // another copy.
    if (utf8_length(text) > CLIPBOARD_COPY_MAX_CHARS) return fail("Texto acima do limite permitido.");
    auto& state = clipboard_state();
    std::lock_guard lock(state.mutex);
    if (state.broken) return fail("Área de transferência indisponível.");
    if (!state.owner) return fail("Área de transferência indisponível neste sistema.");
    ClipboardPlacement placement = ClipboardPlacement::Busy;
    try {
        // Made once and reused by each attempt; inside the try, so a failed allocation also marks
        // the state broken.
        const std::string copy(text);
        for (int attempt = 1; attempt <= open_attempts; ++attempt) {
            placement = state.owner->place_text(copy);
            if (placement != ClipboardPlacement::Busy) break;
            // No pause follows the last attempt, so six busy answers cost five pauses, 25 ms in
            // all, while other copies wait.
            if (attempt < open_attempts) std::this_thread::sleep_for(attempt_pause);
        }
    } catch (...) {
        // Nothing resets this flag: after one exception each later copy within the limit fails at
        // the check above.
        state.broken = true;
        return fail("Área de transferência indisponível.");
    }
    switch (placement) {
        case ClipboardPlacement::Placed:
            return {};
        case ClipboardPlacement::Busy:
            return fail("Não foi possível copiar: The native clipboard is not accessible due to being held by another party.");
        case ClipboardPlacement::Refused:
            break;
    }
    return fail("Não foi possível copiar: Unknown error while interacting with the clipboard: "
                "Could not place the specified text to the clipboard");
}

}  // namespace corvane
