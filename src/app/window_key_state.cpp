/*
 * Remembers which keys the window's events showed as down, so that ImGui's key state can be
 * corrected against the real keyboard. follow() fills a map from key number to scan code;
 * release_keys_not_held() looks those scan codes up and clears the keys that are no longer held.
 * Both recompute the modifier flags only when they changed a key.
 */
#include "app/window_key_state.hpp"

namespace corvane::app {

namespace {

// The window system's numbers (GLFW) of the modifier keys.
constexpr int key_left_shift = 340, key_left_control = 341, key_left_alt = 342, key_left_super = 343;
constexpr int key_right_shift = 344, key_right_control = 345, key_right_alt = 346, key_right_super = 347;

// Guards the indexing of KeysDown: GLFW reports a key it does not know as -1.
bool in_range(int key, const ImGuiIO& io) { return key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)); }

// As the window's backend sets them after each key event; within a frame ImGui wants its merged flags
// to agree.
void update_modifier_flags(ImGuiIO& io) {
    io.KeyCtrl = io.KeysDown[key_left_control] || io.KeysDown[key_right_control];
    io.KeyShift = io.KeysDown[key_left_shift] || io.KeysDown[key_right_shift];
    io.KeyAlt = io.KeysDown[key_left_alt] || io.KeysDown[key_right_alt];
    io.KeySuper = io.KeysDown[key_left_super] || io.KeysDown[key_right_super];
    io.KeyMods = (io.KeyCtrl ? ImGuiKeyModFlags_Ctrl : 0) | (io.KeyShift ? ImGuiKeyModFlags_Shift : 0) |
                 (io.KeyAlt ? ImGuiKeyModFlags_Alt : 0) | (io.KeySuper ? ImGuiKeyModFlags_Super : 0);
}

}  // namespace

void WindowKeyState::follow(std::span<const InputEvent> events, ImGuiIO& io) {
    bool changed = false;
    for (const auto& event : events) {
        const auto* key = std::get_if<input_event::Key>(&event);
        if (key == nullptr || !in_range(key->key, io)) continue;
        // A release only ends the tracking here; KeysDown is left untouched.
        if (!key->down) {
            down_.erase(key->key);
            continue;
        }
        down_[key->key] = key->scancode;
        // Only a repeat whose key is up in KeysDown is written here; an ordinary press is merely
        // recorded.
        if (key->repeat && !io.KeysDown[key->key]) {
            io.KeysDown[key->key] = true;
            changed = true;
        }
    }
    if (changed) update_modifier_flags(io);
}

void WindowKeyState::release_keys_not_held(const HeldKeys& held, ImGuiIO& io) {
    bool changed = false;
    for (auto it = down_.begin(); it != down_.end();) {
        const auto scancode = static_cast<std::size_t>(it->second);
        // A scan code outside the table cannot be checked, so its key stays down. A negative one
        // lands here too, as the cast turns it into a huge number.
        if (scancode >= held.size() || held[scancode]) {
            ++it;
            continue;
        }
        // The key number must be read before erase() invalidates the iterator.
        io.KeysDown[it->first] = false;
        changed = true;
        it = down_.erase(it);
    }
    if (changed) update_modifier_flags(io);
}

}  // namespace corvane::app
