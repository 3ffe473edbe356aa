#pragma once
#include <cstdint>
#include <string>

namespace corvane::media {

// One display of the desktop, in virtual-desktop pixels.
struct DisplayInfo {
    std::string name;
    std::int32_t index = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    bool operator==(const DisplayInfo&) const = default;
};

}  // namespace corvane::media
