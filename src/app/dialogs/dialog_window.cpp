#include "app/dialogs/dialog_window.hpp"

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/theme.hpp"
#include "app/kit/widgets.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {
constexpr float dialog_width = 440;
constexpr float dialog_padding = 20;
constexpr float dialog_radius = 12;

// Dialogs of one kicker share a window, and ImGui keeps a window's size from the last frame it showed.
// Shown again, for another dialog or the same one with other content, the window would draw its first
// frame at the old size and place, and only then move to fit: a click made on that frame misses what
// it aimed at. So a window that shows again is measured first in a frame it does not draw, as ImGui
// measures a new one.
void measure_if_shown_again(const char* id) {
    ImGuiWindow* window = ImGui::FindWindowByName(id);
    if (window == nullptr || window->LastFrameActive >= ImGui::GetFrameCount() - 1) return;
    // Begin counts this down before it looks at it: 2 hides this frame only.
    window->HiddenFramesCannotSkipItems = 2;
}
}  // namespace

void begin_dialog_window(std::string_view kicker, std::string_view title) {
    const std::string id = "##modal" + std::string(kicker);
    measure_if_shown_again(id.c_str());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(px(dialog_width), 0), ImVec2(px(dialog_width), viewport->Size.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(px(dialog_padding), px(dialog_padding)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, px(dialog_radius));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, px(theme().window_outline_width));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colors::vec(theme().window_fill));
    ImGui::PushStyleColor(ImGuiCol_Border, colors::vec(theme().window_outline));
    ImGui::Begin(id.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max(min.x + ImGui::GetWindowSize().x, min.y + ImGui::GetWindowSize().y);
    kit::draw_shadow(ImGui::GetWindowDrawList(), min, max, px(dialog_radius), theme().window_shadow.size,
                     theme().window_shadow.alpha);
    if (UiProbe* probe = attached_probe()) probe->record(UiProbe::widget(std::string(kicker), "window", min, max));
    kit::kicker(kicker, 10, colors::brand_red);
    kit::label(title, FontFace::SansBold, 20, colors::ink);
    kit::space(8);
}

void end_dialog_window() { ImGui::End(); }

float dialog_content_width() { return ImGui::GetContentRegionAvail().x; }

}  // namespace corvane::app
