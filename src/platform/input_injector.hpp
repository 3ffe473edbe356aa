#pragma once
// What the input agent needs of the system to carry out remote input, in the program's own terms,
// and the portable steps between a command and the system: the pointer mapping and the wheel amounts.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/mouse_button.hpp"
#include "core/result.hpp"
#include "platform/display_rect.hpp"
#include "platform/input_error.hpp"
#include "platform/key_codes.hpp"

namespace corvane {

// The screens as the system lays them out, read again for every pointer move.
struct DesktopLayout {
    DisplayRect virtual_desktop;  // the rectangle that holds every display
    DisplayRect primary;          // the pointer's target while no display is set
};

// A point in virtual-desktop pixels, not yet rounded.
struct PointerPosition {
    double x = 0;
    double y = 0;
};

enum class WheelAxis { Vertical, Horizontal };

// Wheel amounts are in units of 1/120 of a notch, in the W3C direction of the deltas on the wire:
// positive scrolls towards the bottom (vertical) or the right (horizontal), so negative vertical
// amounts are the wheel turned away from the user.
inline constexpr std::int32_t WHEEL_NOTCH = 120;

class InputInjector {
public:
    virtual ~InputInjector() = default;

    virtual Result<DesktopLayout, InputError> desktop_layout() = 0;
    // `position` lies inside the virtual desktop.
    virtual Result<void, InputError> move_pointer(PointerPosition position) = 0;
    virtual Result<void, InputError> press_button(MouseButton button, bool down) = 0;
    virtual Result<void, InputError> turn_wheel(WheelAxis axis, std::int32_t amount) = 0;
    virtual Result<void, InputError> press_key(KeyScanCode key, bool down) = 0;
};

// The system's injector for the current desktop session, opened on the calling thread, which alone
// uses it from then on.
Result<std::unique_ptr<InputInjector>, InputError> open_system_input_injector();

// Where fractions (0 to 1, clamped) of `display`, or of the primary screen without one, fall on the
// virtual desktop; the result is clamped into the virtual desktop.
PointerPosition map_pointer(float x, float y, const std::optional<DisplayRect>& display, const DesktopLayout& layout);

inline constexpr double WHEEL_SCALE = 1.2;
inline constexpr std::int32_t WHEEL_LIMIT = 1200;

// The wheel amount for one received delta: delta × 1.2 rounded (halves away from zero) and limited to
// ±1200; none for a delta that is not finite or an amount of 0.
std::optional<std::int32_t> wheel_amount(double delta);

// For systems that take whole notches only: adds amounts up and hands out whole notches, keeping the
// remainder for the next amount in the same direction (a turn the other way starts afresh).
class WheelNotches {
public:
    // Whole notches, signed as the amounts.
    std::int32_t take(std::int32_t amount);

private:
    std::int64_t remainder_ = 0;
};

}  // namespace corvane
