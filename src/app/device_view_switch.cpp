/*
 * Draws two selectable labels side by side, marks the one for the current view and hands a clicked
 * choice to set_device_view. The width function adds up the same label widths, so a caller can
 * reserve the space without drawing.
 */
#include "app/device_view_switch.hpp"

#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/saved_devices.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

namespace T = device_view_text;

// Has to measure with the font and size that view_label pushes, or the label no longer fits its
// width.
float selectable_width(std::string_view text) {
    return kit::text_size(text, FontFace::Sans, body_text_size).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool view_label(std::string_view text, std::string_view hint, bool selected) {
    ImGui::PushFont(font(FontFace::Sans, body_text_size));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    // The copy supplies the terminating null that ImGui needs and a string_view does not promise.
    const bool clicked = ImGui::Selectable(std::string(text).c_str(), selected, 0,
                                           ImVec2(selectable_width(text), ImGui::GetFrameHeight()));
    ImGui::PopStyleVar();
    ImGui::PopFont();
    probe_last_item(text, "selectable", std::nullopt, selected);
    kit::hover_text(hint);
    return clicked;
}

}  // namespace

float view_mode_toggle_width() {
    return selectable_width(T::cards) + ImGui::GetStyle().ItemSpacing.x + selectable_width(T::list);
}

void show_view_mode_toggle(ClientApp& app) {
    std::optional<DeviceView> asked;
    if (view_label(T::cards, T::cards_hint, app.device_view == DeviceView::Cards)) asked = DeviceView::Cards;
    ImGui::SameLine();
    if (view_label(T::list, T::list_hint, app.device_view == DeviceView::List)) asked = DeviceView::List;
    // Applied after both labels are drawn, so they agree on the current view within the frame.
    if (asked) set_device_view(app, *asked);
}

}  // namespace corvane::app
