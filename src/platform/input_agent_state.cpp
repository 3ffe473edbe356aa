/*
 * Carries out input commands through the injector and records which keys and buttons are down.
 * carry_out picks the handler by the command's variant, and the handlers for keys and buttons
 * update the held sets only after the injector accepts the event. release_all_inputs works from
 * those sets, so they must match what the system was told. There is no locking: one thread is
 * expected to own the object.
 */
#include "platform/input_agent_state.hpp"

#include <utility>

namespace corvane {

namespace {

// Total over all byte values: 3 or 200 also gives Right.
MouseButton mouse_button(std::uint8_t button) {
    switch (button) {
        case 0: return MouseButton::Left;
        case 1: return MouseButton::Middle;
        default: return MouseButton::Right;
    }
}

}  // namespace

InputAgentState::InputAgentState(std::unique_ptr<InputInjector> injector, std::optional<DisplayRect> display)
    : injector_(std::move(injector)), display_(display) {}

Result<void, InputError> InputAgentState::carry_out(const InputCommand& command) {
    const auto& value = command.value;
    if (const auto* pointer = std::get_if<InputCommand::Pointer>(&value)) return move_pointer(*pointer);
    if (const auto* button = std::get_if<InputCommand::Button>(&value))
        return inject_mouse_button(button->button, button->down);
    if (const auto* wheel = std::get_if<InputCommand::Wheel>(&value)) return inject_wheel(*wheel);
    if (const auto* key = std::get_if<InputCommand::Key>(&value)) {
        auto scan = code_to_scan_code(key->code);
        // A code without a scan code counts as success, so it leaves no error for the session to
        // read.
        if (!scan) return {};
        return inject_key(*scan, key->down);
    }
    if (std::holds_alternative<InputCommand::ReleaseAll>(value)) return release_all_inputs();
    // Affects later pointer moves only; the pointer stays where it is.
    if (const auto* set_display = std::get_if<InputCommand::SetDisplay>(&value)) display_ = set_display->display;
    return {};
}

Result<void, InputError> InputAgentState::move_pointer(const InputCommand::Pointer& pointer) {
    // Fetched for each move, so a changed screen arrangement takes effect at the next one.
    auto layout = injector_->desktop_layout();
    if (!layout) return fail(layout.take_error());
    return injector_->move_pointer(map_pointer(pointer.x, pointer.y, display_, *layout));
}

Result<void, InputError> InputAgentState::inject_wheel(const InputCommand::Wheel& wheel) {
    if (auto amount = wheel_amount(wheel.delta_y)) {
        // A failed vertical turn returns before the horizontal one is tried. A delta without an
        // amount sends nothing.
        if (auto sent = injector_->turn_wheel(WheelAxis::Vertical, *amount); !sent) return sent;
    }
    if (auto amount = wheel_amount(wheel.delta_x)) return injector_->turn_wheel(WheelAxis::Horizontal, *amount);
    return {};
}

Result<void, InputError> InputAgentState::inject_mouse_button(std::uint8_t button, bool down) {
    auto sent = injector_->press_button(mouse_button(button), down);
    if (!sent) return sent;
    // Reached only after the event was accepted: a refused press is never held, and a refused
    // release stays held for release_all_inputs. The set keeps the peer's number, not the mapped
    // button, so 2 and 3 are separate entries though both press Right.
    if (down) {
        held_buttons_.insert(button);
    } else {
        held_buttons_.erase(button);
    }
    return sent;
}

Result<void, InputError> InputAgentState::inject_key(KeyScanCode key, bool down) {
    auto sent = injector_->press_key(key, down);
    if (!sent) return sent;
    // A repeated press is injected again but held once, and a release is injected even for a key
    // not in the set.
    if (down) {
        held_keys_.insert(key);
    } else {
        held_keys_.erase(key);
    }
    return sent;
}

Result<void, InputError> InputAgentState::release_all_inputs() {
    std::optional<InputError> first_failure;
    // Emptying the member first lets the loop put failed keys back without changing the set it
    // walks.
    const auto keys = std::exchange(held_keys_, {});
    for (const KeyScanCode key : keys) {
        if (auto released = injector_->press_key(key, false); !released) {
            held_keys_.insert(key);
            // Later failures are dropped, but the loop still tries the remaining keys and then the
            // buttons.
            if (!first_failure) first_failure = released.take_error();
        }
    }
    const auto buttons = std::exchange(held_buttons_, {});
    for (const std::uint8_t button : buttons) {
        if (auto released = injector_->press_button(mouse_button(button), false); !released) {
            held_buttons_.insert(button);
            if (!first_failure) first_failure = released.take_error();
        }
    }
    if (first_failure) return fail(std::move(*first_failure));
    return {};
}

}  // namespace corvane
