/*
 * Translates the theme into an ImGuiStyle. apply_theme() starts from a fresh style, lays the
 * theme's colours and sizes over ImGui's light set, and scales the sizes at the end. It changes
 * only the style it is given, so it can be called again whenever the scale changes.
 */
#include "app/kit/theme.hpp"

#include "app/kit/colors.hpp"

namespace corvane::app {

const Theme& theme() {
    // Built on the first call from the defaults in the header and constant from then on.
    static const Theme values;
    return values;
}

void apply_theme(ImGuiStyle& style, float scale) {
    const Theme& t = theme();
    // Starting afresh keeps scales from multiplying: applying 1.5 and then 2 gives 2, not 3.
    style = ImGuiStyle();
    // Supplies the colours that are not set below.
    ImGui::StyleColorsLight(&style);
    auto& c = style.Colors;
    using colors::vec;

    c[ImGuiCol_Text] = vec(t.inactive.foreground);
    c[ImGuiCol_TextDisabled] = vec(t.noninteractive.foreground, 0.6f);
    c[ImGuiCol_WindowBg] = vec(t.window_fill);
    // Fully transparent, so a child region shows what its panel painted underneath.
    c[ImGuiCol_ChildBg] = vec(0, 0.0f);
    c[ImGuiCol_PopupBg] = vec(t.window_fill);
    c[ImGuiCol_Border] = vec(t.window_outline);
    c[ImGuiCol_BorderShadow] = vec(0, 0.0f);
    // Text fields, check boxes and the like: the text-field background, darker when touched.
    c[ImGuiCol_FrameBg] = vec(t.text_field_background);
    c[ImGuiCol_FrameBgHovered] = vec(t.hovered.fill);
    c[ImGuiCol_FrameBgActive] = vec(t.active.fill);
    c[ImGuiCol_Button] = vec(t.inactive.fill);
    c[ImGuiCol_ButtonHovered] = vec(t.hovered.fill);
    c[ImGuiCol_ButtonActive] = vec(t.active.fill);
    // ImGui uses the header colour for selected rows and open tree nodes, hence the look of the
    // open state.
    c[ImGuiCol_Header] = vec(t.open.fill);
    c[ImGuiCol_HeaderHovered] = vec(t.hovered.fill);
    c[ImGuiCol_HeaderActive] = vec(t.active.fill);
    c[ImGuiCol_Separator] = vec(t.noninteractive.outline);
    c[ImGuiCol_SeparatorHovered] = vec(t.hovered.outline);
    c[ImGuiCol_SeparatorActive] = vec(t.active.outline);
    c[ImGuiCol_CheckMark] = vec(t.inactive.foreground);
    c[ImGuiCol_SliderGrab] = vec(t.active.fill);
    c[ImGuiCol_SliderGrabActive] = vec(t.active.foreground);
    c[ImGuiCol_ScrollbarBg] = vec(t.noninteractive.fill);
    c[ImGuiCol_ScrollbarGrab] = vec(t.inactive.fill);
    c[ImGuiCol_ScrollbarGrabHovered] = vec(t.hovered.fill);
    c[ImGuiCol_ScrollbarGrabActive] = vec(t.active.fill);
    c[ImGuiCol_ResizeGrip] = vec(t.inactive.fill);
    c[ImGuiCol_ResizeGripHovered] = vec(t.hovered.fill);
    c[ImGuiCol_ResizeGripActive] = vec(t.active.fill);
    // Black at 5 / 255, about 2 %, which darkens every other row only slightly.
    c[ImGuiCol_TableRowBgAlt] = vec(0, t.faint_background_add / 255.0f);
    // ImGui cannot draw selected text in white over the fill, so the fill stays translucent.
    c[ImGuiCol_TextSelectedBg] = vec(t.selection_fill, 0.35f);
    c[ImGuiCol_NavHighlight] = vec(t.hovered.outline);
    // Transparent, so the window behind a modal dialog is not dimmed.
    c[ImGuiCol_ModalWindowDimBg] = vec(0, 0.0f);

    // Sizes are written in points here, exactly as the theme holds them.
    style.WindowRounding = t.window_radius;
    style.WindowBorderSize = t.window_outline_width;
    style.ChildRounding = 0;
    style.ChildBorderSize = 0;
    style.PopupRounding = t.menu_radius;
    style.PopupBorderSize = t.window_outline_width;
    style.FrameRounding = t.inactive.radius;
    style.GrabRounding = t.inactive.radius;
    style.ScrollbarRounding = t.inactive.radius;
    style.ItemSpacing = t.item_spacing;
    style.FramePadding = t.button_padding;
    // Must stay last, as it multiplies the sizes set so far: at 1.5 the item spacing of 8 by 6
    // becomes 12 by 9.
    style.ScaleAllSizes(scale);
}

}  // namespace corvane::app
