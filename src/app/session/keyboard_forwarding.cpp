/*
 * Decides each frame whether the remote screen holds the keyboard, and sends the window's keys to
 * the session while it does. Modifiers and other keys take separate paths: modifiers are compared
 * with the state last sent, the rest are translated from the frame's events. The decision is also
 * stored in a flag shared with the system capture, and a change of it is logged and brings the
 * window's own key state up to date.
 */
#include "app/session/keyboard_forwarding.hpp"

#include <array>

#include "app/client_app.hpp"
#include "app/screens.hpp"
#include "core/log.hpp"
#include "platform/key_codes.hpp"
#include "platform/linux/evdev_key_codes.hpp"

namespace corvane::app {

namespace {

constexpr int key_escape = 256;
constexpr int key_f11 = 300;

// Left out of the translated keys, because modifier_changes sends them; otherwise each would go
// out twice.
constexpr std::array modifier_codes{"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight",
                                    "AltLeft",   "AltRight",   "MetaLeft",    "MetaRight"};

const char* yes_no(bool value) { return value ? "true" : "false"; }

RememberedModifiers current_modifiers() {
    const ImGuiIO& io = ImGui::GetIO();
    return RememberedModifiers{io.KeyAlt, io.KeyCtrl, io.KeyShift, io.KeySuper, io.KeyCtrl};
}

}  // namespace

// Every condition must hold; an open prompt or dialog alone takes the keyboard back, so that
// typing reaches it.
bool keyboard_captured(const CaptureConditions& c) {
    return c.session && c.session_tab && c.window_focused && !c.prompt_or_dialog && c.guest && c.control_active &&
           c.viewer_has_keyboard;
}

std::string capture_log_line(bool captured, const CaptureConditions& c, const KeyboardHookCounters& counters) {
    return std::string("teclado: captura ") + (captured ? "ligada" : "desligada") + " (janela em foco=" +
           yes_no(c.window_focused) + ", controle=" + yes_no(c.control_active) + ", tela=" +
           yes_no(c.viewer_has_keyboard) + ", diálogo=" + yes_no(c.prompt_or_dialog) + ", hook=(" +
           std::to_string(counters.events) + ", " + std::to_string(counters.injected) + ", " +
           std::to_string(counters.background) + "))";
}

std::optional<std::string_view> window_key_code(int scancode) {
    // Anything below the offset would turn negative, and a large value would not fit the 16-bit
    // code.
    if (scancode < EVDEV_TO_X_KEYCODE_OFFSET || scancode > 0xFFFF) return std::nullopt;
    // Escape, for example, arrives as 9, becomes input-event code 1 and ends up as "Escape".
    const auto position = evdev_to_scan_code(static_cast<std::uint16_t>(scancode - EVDEV_TO_X_KEYCODE_OFFSET));
    if (!position) return std::nullopt;
    const auto code = scan_code_to_code(position->scan, position->extended);
    if (!code) return std::nullopt;
    for (const std::string_view modifier : modifier_codes) {
        if (*code == modifier) return std::nullopt;
    }
    static constexpr std::array digits{"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                       "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
    // Exactly seven characters means one digit after "Numpad": "Numpad7" becomes "Digit7", while
    // "NumpadEnter" is longer and passes unchanged.
    if (code->size() == 7 && code->starts_with("Numpad") && (*code)[6] >= '0' && (*code)[6] <= '9')
        return std::string_view(digits[static_cast<std::size_t>((*code)[6] - '0')]);
    return code;
}

// ImGui's state does not tell left from right, so either side is sent under the left key's code.
// Going from Shift held to Control held gives ShiftLeft up, then ControlLeft down.
std::vector<WireInput> modifier_changes(RememberedModifiers& remembered, const RememberedModifiers& now) {
    std::vector<WireInput> out;
    const auto diff = [&](bool before, bool after, const char* code) {
        if (before != after) out.emplace_back(WireInput::Key{code, after});
    };
    diff(remembered.shift, now.shift, "ShiftLeft");
    diff(remembered.ctrl, now.ctrl, "ControlLeft");
    diff(remembered.alt, now.alt, "AltLeft");
    diff(remembered.meta, now.meta, "MetaLeft");
    remembered = now;
    return out;
}

std::vector<WireInput> key_inputs(std::span<const InputEvent> events, bool full_screen) {
    std::vector<WireInput> out;
    for (const auto& event : events) {
        const auto* key = std::get_if<input_event::Key>(&event);
        if (key == nullptr) continue;
        const auto code = window_key_code(key->scancode);
        // In full screen both the press and the release of Escape are dropped, so the remote
        // computer never gets half of a pair.
        if (!code || (full_screen && *code == "Escape")) continue;
        out.emplace_back(WireInput::Key{std::string(*code), key->down});
    }
    return out;
}

// Runs once per frame, and its order matters: the window's keys are followed first, then the
// decision is made and published, and input is sent last.
void update_keyboard_capture(ClientApp& app, const FrameInput& frame) {
    app.window_keys.follow(frame.events, ImGui::GetIO());
    const SessionView* view = app.session ? &*app.session : nullptr;
    const CaptureConditions conditions{
        view != nullptr,
        app.tab == AppTab::Session,
        app.window().has_focus(),
        app.pending_request.has_value() || app.modal.has_value(),
        view != nullptr && view->role == SessionRole::Guest,
        view != nullptr && view->control_active,
        view != nullptr && view->viewer_has_keyboard,
    };
    const bool captured = keyboard_captured(conditions);
    // `capture_logged` holds the previous decision, so the log line and the release happen on
    // changes only.
    const bool changed = captured != app.capture_logged;
    if (changed) {
        // Read before it is overwritten: a change from captured can only be to released.
        const bool released = app.capture_logged;
        app.capture_logged = captured;
        append_log_line(capture_log_line(captured, conditions, keyboard_hook_counters()));
        // Keys the window path pressed on the remote computer are let go with the keyboard.
        if (released && view != nullptr) view->send(SessionCommand::ReleaseInputs{});
    }
    if (app.capture_enabled) (*app.capture_enabled)->store(captured);
    // The capture's grab kept the window from seeing keys let go: before the modifiers of a new capture
    // are sent, and when the window has the keyboard back, it holds only what is held. (Asked after the
    // flag is set, so that the grab follows the decision without waiting for the answer.)
    if (changed) {
        if (auto held = app.keys_held()) app.window_keys.release_keys_not_held(*held, ImGui::GetIO());
    }

    // Checked only here, so that the flag is stored as false even when the session is gone.
    if (!app.session) return;
    SessionView& session = *app.session;
    if (!captured) {
        // Forgetting the modifiers makes the next capture send those still held as new presses.
        session.modifiers = RememberedModifiers{};
        return;
    }
    // Modifiers go before the keys, so that Shift is already down remotely when the letter
    // arrives.
    for (auto& input : modifier_changes(session.modifiers, current_modifiers()))
        session.send(SessionCommand::Input{std::move(input)});
    for (auto& input : key_inputs(frame.events, app.full_screen)) session.send(SessionCommand::Input{std::move(input)});
}

bool full_screen_leave_requested(ClientApp& app, const FrameInput& frame) {
    // Reads and clears the capture's flag in one step, so one Escape asks only once.
    bool requested = app.capture_escape_pressed->exchange(false);
    for (const auto& event : frame.events) {
        const auto* key = std::get_if<input_event::Key>(&event);
        if (key != nullptr && key->down && !key->repeat && (key->key == key_escape || key->key == key_f11))
            requested = true;
    }
    return requested;
}

}  // namespace corvane::app
