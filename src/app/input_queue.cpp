/*
 * Turns the events queued since the last frame into the current frame's list and corrects ImGui's
 * key states to match. begin_frame() must run once per frame, after the backend has set the keys
 * and before ImGui reads them. A key held over is remembered in held_for_a_frame_ for the next
 * call to release.
 */
#include "app/input_queue.hpp"

#include <map>

namespace corvane::app {

bool enter_pressed(std::span<const InputEvent> events) {
    for (const auto& event : events) {
        const auto* key = std::get_if<input_event::Key>(&event);
        if (key && key->down && !key->repeat && (key->key == key_enter || key->key == key_keypad_enter)) return true;
    }
    return false;
}

namespace {

// The window system's (GLFW) numbers of the left and right modifier keys.
constexpr int left_shift = 340, left_ctrl = 341, left_alt = 342, left_super = 343;
constexpr int right_shift = 344, right_ctrl = 345, right_alt = 346, right_super = 347;

}  // namespace

KeyModifiers InputQueue::begin_frame(std::span<bool> keys_down) {
    frame_.clear();
    // Leaves pending_ empty for the next events.
    frame_.swap(pending_);

    struct KeyHistory {
        bool pressed = false;  // went down among this frame's events
        bool down = false;     // state after the last of them
    };
    std::map<int, KeyHistory> keys;
    for (const auto& event : frame_) {
        const auto* key = std::get_if<input_event::Key>(&event);
        if (key == nullptr || key->key < 0 || static_cast<std::size_t>(key->key) >= keys_down.size()) continue;
        auto& history = keys[key->key];
        if (key->down) history.pressed = true;
        // The last event wins: down, up, down ends as held normally, not as a tap.
        history.down = key->down;
    }

    for (const int key : held_for_a_frame_) {
        const auto it = keys.find(key);
        // A key pressed again and still down is left alone; one tapped again is cleared here and
        // set once more below.
        if (it == keys.end() || !it->second.down) keys_down[static_cast<std::size_t>(key)] = false;
    }
    held_for_a_frame_.clear();
    for (const auto& [key, history] : keys) {
        if (history.pressed && !history.down) {
            keys_down[static_cast<std::size_t>(key)] = true;
            held_for_a_frame_.insert(key);
        }
    }
    auto down = [&](int key) { return static_cast<std::size_t>(key) < keys_down.size() && keys_down[static_cast<std::size_t>(key)]; };
    return KeyModifiers{down(left_ctrl) || down(right_ctrl), down(left_shift) || down(right_shift),
                        down(left_alt) || down(right_alt), down(left_super) || down(right_super)};
}

}  // namespace corvane::app
