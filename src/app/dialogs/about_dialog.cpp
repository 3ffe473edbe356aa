// The about dialog: a table of five rows, every second one striped, and "Fechar".

#include "app/dialogs/about_dialog.hpp"

#include <imgui_internal.h>

#include "app/app_info.hpp"
#include "app/dialogs/dialog_host.hpp"
#include "app/dialogs/dialog_window.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/theme.hpp"
#include "app/kit/widgets.hpp"
#include "app/text_rules.hpp"
#include "app/ui_probe.hpp"
#include "platform/web_browser.hpp"

namespace corvane::app {

namespace {

namespace T = about_text;

// The colour a striped row shows: the theme's faint background over the window's fill.
std::uint32_t striped_fill() {
    // ImGui keeps style colours as floats from 0 to 1 with an alpha, while the theme packs a fill
    // as 0xRRGGBB, so each channel is scaled to 255 before the two are mixed.
    const ImVec4 faint = ImGui::GetStyle().Colors[ImGuiCol_TableRowBgAlt];
    const std::uint32_t under = theme().window_fill;
    std::uint32_t rgb = 0;
    for (const int shift : {16, 8, 0}) {
        const float channel = static_cast<float>((under >> shift) & 0xFF);
        const float top = (shift == 16 ? faint.x : shift == 8 ? faint.y : faint.z) * 255.0f;
        // Moves from the lower colour towards the upper one by alpha, and the 0.5 rounds to
        // nearest: 240 under 0 at alpha 0.1 gives 240 - 24 + 0.5 = 216.5, stored as 216.
        const auto mixed = static_cast<std::uint32_t>(channel + (top - channel) * faint.w + 0.5f);
        rgb |= mixed << shift;
    }
    return rgb;
}

// Rows of the table report themselves as "sobre-linha-N", with a fill on the striped ones.
void probe_row(int row, float left, float right, float top, float bottom) {
    UiProbe* probe = attached_probe();
    if (probe == nullptr) return;
    auto widget = UiProbe::widget("sobre-linha-" + std::to_string(row + 1), "row", ImVec2(left, top), ImVec2(right, bottom));
    // `row` counts from zero, so the fill goes to the second and fourth rows, the ones that
    // ImGui's RowBg flag paints with the alternate colour.
    if (row % 2 == 1) widget.fill = striped_fill();
    probe->record(std::move(widget));
}

// Leaves the cursor in the second column, so the caller draws the value straight after it.
void name_cell(std::string_view name) {
    ImGui::TableNextColumn();
    kit::label(name, FontFace::Sans, body_text_size, colors::muted);
    ImGui::TableNextColumn();
}

}  // namespace

void draw_dialog(ClientApp& app, dialog::About&, DialogPass& pass, const FrameInput&) {
    const std::string version = "Corvane " + std::string(app_version);
    // 16 points between the columns and 6 between the rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(px(8), px(3)));
    if (ImGui::BeginTable("sobre", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        // The rows hold views only; `version` is a named local so that its characters outlive the
        // loop.
        const std::pair<std::string_view, std::string_view> rows[] = {
            {T::product, T::product_value}, {T::version, version}, {T::made_by, T::maker}, {T::support, T::support_address}};
        // Read while the table is open, because GetCurrentTable no longer returns it after
        // EndTable.
        const ImRect outer = ImGui::GetCurrentTable()->OuterRect;
        float top = 0;
        int row = 0;
        // A row's bottom is known only once the next row starts, so each call reports the previous
        // row, using the new row's top as its bottom. The first call has nothing to report and
        // just stores its top.
        auto next_row = [&] {
            ImGui::TableNextRow();
            const float y = ImGui::GetCurrentTable()->RowPosY1;
            if (row > 0) probe_row(row - 1, outer.Min.x, outer.Max.x, top, y);
            top = y;
            ++row;
        };
        for (const auto& [name, value] : rows) {
            next_row();
            name_cell(name);
            kit::label(value, FontFace::Sans, body_text_size, colors::ink);
        }
        // The site row stands outside the loop because its value is a link instead of a plain
        // label.
        next_row();
        name_cell(T::site);
        if (kit::link(T::site_shown)) {
            // A failed opening becomes an error notice in the status; the dialog itself stays
            // open.
            if (auto opened = open_web_address(T::site_address); !opened)
                app.set_status(fill_placeholder(T::site_failed, opened.error()), NoticeLevel::Error);
        }
        ImGui::EndTable();
        // The last row has no successor to report it. `row` is 5 by now, so this reports index 4,
        // and its bottom is that of the whole table, which is the last item after EndTable.
        probe_row(row - 1, outer.Min.x, outer.Max.x, top, ImGui::GetItemRectMax().y);
    }
    // Outside the `if`, since the padding was pushed whether or not the table opened.
    ImGui::PopStyleVar();
    kit::space(8);
    kit::label(T::maker_line, FontFace::Sans, 11, colors::muted);
    kit::space(10);
    // Clearing keep_open makes show_modal_dialogs drop the dialog at the end of this pass.
    if (kit::button(T::close, ImVec2(0, 0), kit::confirm_look())) pass.keep_open = false;
}

// Nothing to confirm: "Fechar" closes.
void confirm_dialog(ClientApp&, dialog::About&, DialogPass&) {}

}  // namespace corvane::app
