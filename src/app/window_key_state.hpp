#pragma once
// The window's own record of the keys held down (ImGui's KeysDown and its modifier flags), kept true to
// the keyboard. While the system capture grabs the keyboard the window gets no key events: a key let go
// meanwhile would stay down there, and the window system, which missed the release as well, reports
// the key's next press as an auto-repeat.

#include <map>
#include <span>

#include <imgui.h>

#include "app/input_queue.hpp"
#include "platform/held_keys.hpp"

namespace corvane::app {

class WindowKeyState {
public:
    // Follows the frame's key events: which keys are down, by their scan code. A repeat of a key that
    // `io` has as up is taken as its press.
    void follow(std::span<const InputEvent> events, ImGuiIO& io);

    // Lets go, in `io`, of every key followed as down that the keyboard does not hold.
    void release_keys_not_held(const HeldKeys& held, ImGuiIO& io);

private:
    std::map<int, int> down_;  // the window system's key number → its scan code
};

}  // namespace corvane::app
