#pragma once
// What the input agent thread owns: its injector, the keys and buttons it pressed and has not yet
// released, and the display that pointer fractions refer to. Carries out one command at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "core/result.hpp"
#include "platform/display_rect.hpp"
#include "platform/input_command.hpp"
#include "platform/input_error.hpp"
#include "platform/input_injector.hpp"
#include "platform/key_codes.hpp"

namespace corvane {

class InputAgentState {
public:
    InputAgentState(std::unique_ptr<InputInjector> injector, std::optional<DisplayRect> display);

    // Shutdown is the caller's to act on; here it does nothing.
    Result<void, InputError> carry_out(const InputCommand& command);

    // Tries to release every held key, then every held button; the first failure is the result. Keys
    // and buttons whose release failed stay held, so that a later release tries them again.
    Result<void, InputError> release_all_inputs();

    const std::set<KeyScanCode>& held_keys() const { return held_keys_; }
    const std::set<std::uint8_t>& held_buttons() const { return held_buttons_; }
    const std::optional<DisplayRect>& display() const { return display_; }

private:
    Result<void, InputError> move_pointer(const InputCommand::Pointer& pointer);
    Result<void, InputError> inject_wheel(const InputCommand::Wheel& wheel);
    Result<void, InputError> inject_mouse_button(std::uint8_t button, bool down);
    Result<void, InputError> inject_key(KeyScanCode key, bool down);

    std::unique_ptr<InputInjector> injector_;
    std::set<KeyScanCode> held_keys_;
    std::set<std::uint8_t> held_buttons_;
    std::optional<DisplayRect> display_;
};

}  // namespace corvane
