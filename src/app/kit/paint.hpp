#pragma once
// Painting into a rectangle without layout: text cut with an ellipsis at a right edge, and its size.

#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "app/kit/fonts.hpp"

namespace corvane::app::kit {

// The size of `text` in (face, size), in pixels.
ImVec2 text_size(std::string_view text, FontFace face, float size);

// Paints `text` from `at`, ending in "…" when it would pass `right` (screen x).
void ellipsis_text(ImDrawList* draw, ImVec2 at, float right, std::string_view text, FontFace face, float size,
                   std::uint32_t rgb);

}  // namespace corvane::app::kit
