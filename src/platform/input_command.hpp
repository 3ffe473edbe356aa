#pragma once
// The commands of the input agent, in the order of its channel's variants.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/display_rect.hpp"

namespace corvane {

struct InputCommand {
    // The pointer position as fractions (0 to 1) of the target display's width and height.
    struct Pointer {
        float x = 0;
        float y = 0;
    };
    // 0 left, 1 middle, any other value right.
    struct Button {
        std::uint8_t button = 0;
        bool down = false;
    };
    // Wheel amounts as received from the peer: W3C deltas, positive towards the right and the bottom.
    struct Wheel {
        double delta_x = 0;
        double delta_y = 0;
    };
    // A W3C KeyboardEvent code value; names outside the key-code table are dropped.
    struct Key {
        std::string code;
        bool down = false;
    };
    struct ReleaseAll {};
    // The display whose image the peer sees, or none for the primary screen.
    struct SetDisplay {
        std::optional<DisplayRect> display;
    };
    struct Shutdown {};

    using Value = std::variant<Pointer, Button, Wheel, Key, ReleaseAll, SetDisplay, Shutdown>;

    template <class V, class = std::enable_if_t<std::is_constructible_v<Value, V&&> &&
                                                !std::is_same_v<std::decay_t<V>, InputCommand>>>
    InputCommand(V&& v) : value(std::forward<V>(v)) {}

    Value value;
};

}  // namespace corvane
