#include "app/input_queue.hpp"

#include <map>

namespace corvane::app {

void InputQueue::begin_frame(std::span<bool> keys_down) {
    frame_.clear();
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
        history.down = key->down;
    }

    for (const int key : held_for_a_frame_) {
        const auto it = keys.find(key);
        if (it == keys.end() || !it->second.down) keys_down[static_cast<std::size_t>(key)] = false;
    }
    held_for_a_frame_.clear();
    for (const auto& [key, history] : keys) {
        if (history.pressed && !history.down) {
            keys_down[static_cast<std::size_t>(key)] = true;
            held_for_a_frame_.insert(key);
        }
    }
}

}  // namespace corvane::app
