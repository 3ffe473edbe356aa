/*
 * Holds the palette as plain integers and converts them to the two forms ImGui takes: vec() for
 * style colours, u32() for draw lists. Alpha is not part of a palette value and is given at the
 * conversion, opaque by default.
 */
#pragma once
// The colours of the interface, by name, as 0xRRGGBB.

#include <cstdint>

#include <imgui.h>

namespace corvane::app::colors {

inline constexpr std::uint32_t ink = 0x172036;
inline constexpr std::uint32_t brand_red = 0xEF2329;
inline constexpr std::uint32_t muted = 0x667085;
inline constexpr std::uint32_t green = 0x12965A;
inline constexpr std::uint32_t amber = 0xB46E00;
inline constexpr std::uint32_t danger = 0xC4161C;
inline constexpr std::uint32_t border = 0xE2E7EE;
inline constexpr std::uint32_t pink = 0xF4B9BB;
inline constexpr std::uint32_t page = 0xF3F6FA;  // page and panel grey
inline constexpr std::uint32_t light_red = 0xFDECED;
inline constexpr std::uint32_t info_banner = 0xEEF3FA;
inline constexpr std::uint32_t success_banner = 0xE7F6EE;
inline constexpr std::uint32_t success_text = 0x087443;
inline constexpr std::uint32_t white = 0xFFFFFF;
inline constexpr std::uint32_t warning_text = 0xFF6400;
inline constexpr std::uint32_t error_text = 0xFF0000;

// Repeats the level in all three channels: 0x80 * 0x010101 = 0x808080.
inline constexpr std::uint32_t grey(std::uint8_t level) { return level * 0x010101u; }

inline ImVec4 vec(std::uint32_t rgb, float alpha = 1.0f) {
    return ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(rgb & 0xFF) / 255.0f, alpha);
}

// IM_COL32 packs the channels in ImGui's own order, so a palette value must pass through here and
// never go to a draw list as it is.
inline ImU32 u32(std::uint32_t rgb, std::uint8_t alpha = 255) {
    return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}

}  // namespace corvane::app::colors
