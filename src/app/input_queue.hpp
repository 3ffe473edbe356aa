#pragma once
// The window's input events of one frame, in order.
//
// Dear ImGui 1.86 keeps only the state of each key, so a key pressed and released between two frames
// would never be seen down. The window's callbacks queue every event here; begin_frame() hands the
// events since the last frame to the frame (for the screens that need order, scan codes, repeats and
// raw scroll) and keeps such a key down in ImGui's KeysDown for this frame, releasing it in the next.

#include <cstddef>
#include <set>
#include <span>
#include <variant>
#include <vector>

namespace corvane::app {

namespace input_event {
struct PointerMoved {
    double x = 0, y = 0;  // window coordinates
};
struct Button {
    int button = 0;  // 0 left, 1 right, 2 middle
    bool down = false;
    int mods = 0;
};
// Raw wheel or touchpad offsets; positive y is the wheel turned away from the user.
struct Scroll {
    double dx = 0, dy = 0;
};
struct Key {
    int key = -1;       // the window system's key number (GLFW), -1 when unknown
    int scancode = 0;   // the physical key (on X11 the key code)
    bool down = false;
    bool repeat = false;
    int mods = 0;
};
struct Char {
    unsigned int code_point = 0;
};
struct Focus {
    bool focused = false;
};
}  // namespace input_event

using InputEvent = std::variant<input_event::PointerMoved, input_event::Button, input_event::Scroll,
                                input_event::Key, input_event::Char, input_event::Focus>;

// The window system's numbers (GLFW) of the keys the screens look for.
inline constexpr int key_enter = 257;
inline constexpr int key_keypad_enter = 335;

// Whether `events` hold a press (not a repeat) of Enter, either of the two keys.
bool enter_pressed(std::span<const InputEvent> events);

// The modifier keys held in a frame, as ImGui's KeyCtrl, KeyShift, KeyAlt and KeySuper take them.
struct KeyModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

class InputQueue {
public:
    void push(InputEvent event) { pending_.push_back(event); }
    bool empty() const { return pending_.empty(); }

    // Makes the queued events this frame's and fixes up `keys_down` (ImGui's KeysDown, already set
    // by the backend from the same events): a key that went down and up among them stays down for
    // this frame; one held that way last frame is released now unless it went down again. Returns
    // the modifiers of the fixed-up keys: the backend derives its own in each key event, while a
    // modifier tapped last frame is still held here, which would add it to the next key.
    KeyModifiers begin_frame(std::span<bool> keys_down);

    // The events of the current frame, in order.
    const std::vector<InputEvent>& frame_events() const { return frame_; }

private:
    std::vector<InputEvent> pending_;
    std::vector<InputEvent> frame_;
    std::set<int> held_for_a_frame_;
};

}  // namespace corvane::app
