#pragma once

namespace corvane {

// The three mouse buttons, as the wire names them and as the input agent presses them.
enum class MouseButton { Left, Middle, Right };

}  // namespace corvane
