#pragma once
// Files built into the program, so that the executable runs alone: the icon and logo pictures and the
// DejaVu fonts.

#include <cstdint>
#include <span>

namespace corvane::app::assets {

std::span<const std::uint8_t> icon_png();  // 1120 × 1120 RGBA
std::span<const std::uint8_t> logo_png();
std::span<const std::uint8_t> sans_ttf();
std::span<const std::uint8_t> sans_bold_ttf();
std::span<const std::uint8_t> mono_ttf();
std::span<const std::uint8_t> mono_bold_ttf();

}  // namespace corvane::app::assets
