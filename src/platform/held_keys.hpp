#pragma once
// The keys held down on this computer's keyboard right now, as the window system keeps them: a key that
// a keyboard grab took away from the window counts all the same.

#include <bitset>
#include <optional>

namespace corvane {

// By the number the window reports as each key event's scan code (on X11 the key code, 8 to 255).
using HeldKeys = std::bitset<256>;

// None when the window system cannot be asked.
std::optional<HeldKeys> keys_held_now();

}  // namespace corvane
