/*
 * Draws the fleet with Dear ImGui, anew each frame, from what ClientApp holds. Until app.fleet is
 * there, only the header and a spinner appear; after that come the counters, the search box and a
 * scrolling list of the sections kept by app.fleet_sections. The helpers place things by moving
 * the ImGui cursor, so the order of the calls is the layout. A click on a device's connect action
 * is only noted while drawing and acted on at the very end.
 */
#include "app/fleet/fleet_screen.hpp"

#include "app/connecting.hpp"
#include "app/device_view_switch.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/portal_actions.hpp"
#include "app/screens.hpp"
#include "platform/unicode_text.hpp"

namespace corvane::app {

namespace {

void show_fleet_header(ClientApp& app) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float top = start.y;
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    kit::label(fleet_text::heading, FontFace::SansBold, heading_text_size, colors::ink);
    // GetItemRectSize speaks of the last item drawn, so this must directly follow the heading. Its
    // height is the row that everything else is centred in.
    const float row = ImGui::GetItemRectSize().y;
    // Placing the buttons moves the cursor about, so the position under the heading is kept and
    // restored at the end.
    const float after = ImGui::GetCursorScreenPos().y;

    // Right to left: "Sair da conta…", "Atualizar", 6, the view switch, 6, the manager's name.
    float x = right;
    const float button_top = top + (row - ImGui::GetFrameHeight()) / 2;
    // Steps x left by the item's width, then centres the item in the row: in a row of 30, an item
    // 20 high starts 5 below the top.
    auto place = [&](float width, float height) {
        x -= width;
        ImGui::SetCursorScreenPos(ImVec2(x, top + (row - height) / 2));
    };
    // A button is its text plus the frame padding on both sides. The width must be known before
    // drawing, because the row is filled from the right edge.
    const float pad = ImGui::GetStyle().FramePadding.x * 2;
    place(kit::text_size(fleet_text::sign_out, FontFace::Sans, body_text_size).x + pad, ImGui::GetFrameHeight());
    if (kit::button(fleet_text::sign_out)) app.modal = dialog::ManagerLogout{};
    x -= ImGui::GetStyle().ItemSpacing.x;
    place(kit::text_size(fleet_text::refresh, FontFace::Sans, body_text_size).x + pad, ImGui::GetFrameHeight());
    if (kit::button(fleet_text::refresh)) refresh_fleet(app);
    x -= px(6);
    x -= view_mode_toggle_width();
    ImGui::SetCursorScreenPos(ImVec2(x, button_top));
    show_view_mode_toggle(app);
    x -= px(6);
    const std::string name = app.manager ? app.manager->name : std::string();
    const ImVec2 name_size = kit::text_size(name, FontFace::Sans, 12);
    place(name_size.x, name_size.y);
    kit::label(name, FontFace::Sans, 12, colors::muted);
    ImGui::SetCursorScreenPos(ImVec2(start.x, after));
}

void show_count_label(std::int64_t value, std::string_view title, std::uint32_t rgb) {
    kit::label(std::to_string(value), FontFace::SansBold, 24, rgb);
    kit::label(title, FontFace::Sans, 12, colors::muted);
}

void show_card_frame(std::int64_t value, std::string_view title, std::uint32_t rgb, float width) {
    kit::begin_card(kit::framed_card(16, 12), width);
    show_count_label(value, title, rgb);
    kit::end_card();
}

void show_fleet_counters(const Summary& summary) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // Four cards share the row with three gaps: 1000 wide with gaps of 8 gives (1000 - 24) / 4 =
    // 244 each.
    const float width = (ImGui::GetContentRegionAvail().x - 3 * gap) / 4;
    show_card_frame(summary.total, fleet_text::devices, colors::ink, width);
    ImGui::SameLine();
    show_card_frame(summary.online, fleet_text::online, colors::green, width);
    ImGui::SameLine();
    show_card_frame(summary.offline, fleet_text::offline, colors::muted, width);
    ImGui::SameLine();
    show_card_frame(summary.groups, fleet_text::groups, colors::brand_red, width);
}

// What one section takes: its header, 6, its device list, 14.
float section_height(const FleetSection& section, DeviceView view, float width) {
    // This sum must follow what show_fleet_screen draws for a section. If the two differ, a
    // section changes height as it scrolls into view and the list jumps.
    const float header = kit::text_size("X", FontFace::SansBold, 11).y + ImGui::GetStyle().ItemSpacing.y;
    return header + px(6) + device_list_height(section.models.size(), view, width) + px(14);
}

void centred_label(std::string_view text, std::uint32_t rgb) {
    const float width = kit::text_size(text, FontFace::Sans, body_text_size).x;
    // A text wider than the space starts at the left edge instead of being pushed out past it.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) / 2));
    kit::label(text, FontFace::Sans, body_text_size, rgb);
}

}  // namespace

std::string_view fleet_empty_text(std::string_view search) {
    // A search of nothing but white space counts as no search, so the text then says that the
    // account has no devices, not that none matched.
    return trim_white_space(search).empty() ? fleet_text::no_devices : fleet_text::nothing_found;
}

void show_fleet_screen(ClientApp& app, bool modal_open) {
    // Each way out of this function needs its own EndDisabled, including the early return while
    // the fleet loads.
    ImGui::BeginDisabled(modal_open);
    show_fleet_header(app);
    kit::space(6);
    if (!app.fleet) {
        kit::space(30);
        const float size = ImGui::GetFrameHeight();
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - size) / 2);
        kit::spinner(size / 2 / ui_scale(), colors::brand_red);
        centred_label(fleet_text::loading, colors::muted);
        ImGui::EndDisabled();
        return;
    }
    show_fleet_counters(app.fleet->summary);
    kit::space(14);
    show_search_box(app.fleet_search_text, "busca-parque", ImGui::GetContentRegionAvail().x);
    kit::space(12);

    std::optional<std::string> connect_code;
    // The child takes all the room left and scrolls by itself, so the header, counters and search
    // box stay in place.
    ImGui::BeginChild("parque-rolagem", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    // A reference into the cache, which stays good for this loop because nothing in it asks the
    // cache for sections again.
    const auto& sections = app.fleet_sections.sections(
        *app.fleet, app.manager ? app.manager->company : std::string_view(), app.fleet_search_text);
    const float width = ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& section = sections[i];
        // A section out of sight only takes its place.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float height = section_height(section, app.device_view, width);
        if (!ImGui::IsRectVisible(at, ImVec2(at.x + width, at.y + height))) {
            // Moving the cursor by the full height keeps the scroll range and the later sections
            // where they would be if this one were drawn.
            ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
            continue;
        }
        // The same device can appear in two sections; the section's index keeps the ImGui ids of
        // their widgets apart.
        ImGui::PushID(static_cast<int>(i));
        kit::label(section.header, FontFace::SansBold, 11, colors::muted);
        kit::space(6);
        if (auto action = show_device_list(section.models, app.device_view, std::nullopt)) {
            if (auto* connect = std::get_if<device_action::Connect>(&*action)) connect_code = connect->code;
        }
        kit::space(14);
        ImGui::PopID();
    }
    if (sections.empty()) {
        kit::space(20);
        centred_label(fleet_empty_text(app.fleet_search_text), colors::muted);
    }
    // ImGui wants EndChild after every BeginChild, whatever that returned.
    ImGui::EndChild();
    ImGui::EndDisabled();

    // Left until the child and the disabled block are closed, so that the tab and the dialog do
    // not change halfway through the drawing.
    if (connect_code) {
        app.tab = AppTab::Home;
        app.id_field_text = *connect_code;
        open_access_code_dialog(app, *connect_code);
    }
}

}  // namespace corvane::app
