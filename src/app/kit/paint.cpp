/*
 * Measures and paints single pieces of text at given screen positions, outside ImGui's layout.
 * Both functions push the font first, since ImGui measures with the current one, and pop it before
 * returning.
 */
#include "app/kit/paint.hpp"

#include <imgui_internal.h>

#include "app/kit/colors.hpp"
#include "app/kit/widgets.hpp"

namespace corvane::app::kit {

ImVec2 text_size(std::string_view text, FontFace face, float size) {
    ImGui::PushFont(font(face, size));
    const ImVec2 measured = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    ImGui::PopFont();
    return measured;
}

void ellipsis_text(ImDrawList* draw, ImVec2 at, float right, std::string_view text, FontFace face, float size,
                   std::uint32_t rgb) {
    ImGui::PushFont(font(face, size));
    // RenderTextEllipsis takes no colour of its own and paints in the style's text colour.
    ImGui::PushStyleColor(ImGuiCol_Text, colors::vec(rgb));
    const ImVec2 measured = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // Passing the measured size saves a second measurement; the same `right` bounds the clipping
    // and the ellipsis.
    ImGui::RenderTextEllipsis(draw, at, ImVec2(right, at.y + measured.y), right, right, text.data(),
                              text.data() + text.size(), &measured);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace corvane::app::kit
