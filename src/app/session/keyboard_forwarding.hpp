#pragma once
// The keyboard on the viewing side: whether the remote screen holds it this frame, and the window's
// own key events translated for the session (the system capture carries the rest).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/input_queue.hpp"
#include "app/session/session_view.hpp"
#include "platform/keyboard_capture.hpp"
#include "transport/peer_messages.hpp"

namespace corvane::app {

// What the capture decision looks at.
struct CaptureConditions {
    bool session = false;
    bool session_tab = false;
    bool window_focused = false;
    bool prompt_or_dialog = false;
    bool guest = false;
    bool control_active = false;
    bool viewer_has_keyboard = false;
};

bool keyboard_captured(const CaptureConditions& c);

// "teclado: captura ligada (janela em foco=true, controle=true, tela=true, diálogo=false, hook=(12, 0, 3))".
std::string capture_log_line(bool captured, const CaptureConditions& c, const KeyboardHookCounters& counters);

// The code a physical key sends, from the window system's scan code (the X keycode: the Linux
// input-event code plus 8); none for modifiers, which go by the modifier diff, and for unknown keys.
// Keypad digits send "Digit0".."Digit9".
std::optional<std::string_view> window_key_code(int scancode);

// The modifier keys that changed since `remembered`, in the order Shift, Control, Alt, Meta, as key
// inputs; `remembered` becomes `now`.
std::vector<WireInput> modifier_changes(RememberedModifiers& remembered, const RememberedModifiers& now);

// The frame's key events as key inputs, in order; repeats are presses; Escape stays with the window in
// full screen.
std::vector<WireInput> key_inputs(std::span<const InputEvent> events, bool full_screen);

}  // namespace corvane::app
