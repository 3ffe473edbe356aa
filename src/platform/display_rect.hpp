#pragma once

#include <compare>
#include <cstdint>

namespace corvane {

// A display's rectangle in virtual-desktop pixels: its top-left corner and its size.
struct DisplayRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

}  // namespace corvane
