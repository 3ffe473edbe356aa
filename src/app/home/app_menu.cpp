/*
 * Draws the menu button and, while its popup is open, the entries beneath it. An entry mostly does
 * no work itself: it stores a dialog in app.modal, replacing what was there, and the dialog host
 * takes over from that. The fleet and install entries act at once. Enrolment of this computer and
 * the manager's sign-in are separate states, and each decides its own entries.
 */
#include "app/home/app_menu.hpp"

#include <algorithm>

#include "app/dialogs/preferences_dialog.hpp"
#include "app/dialogs/unattended_access_dialog.hpp"
#include "app/installer.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/portal_actions.hpp"
#include "app/text_rules.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

namespace T = menu_text;
constexpr const char* popup_id = "menu-aplicativo";

// The text is copied into a string because ImGui needs a terminating null, which a string_view
// does not promise. The probe call has to follow the item directly, as it reports the last one
// drawn.
bool entry(std::string_view text) {
    const bool clicked = ImGui::MenuItem(std::string(text).c_str());
    probe_last_item(text, "menu-item");
    return clicked;
}

// A separator with 6 points of spacing; the probe reports it as "separador".
void separator() {
    ImGui::Dummy(ImVec2(0, px(6) / 2));
    ImGui::Separator();
    probe_last_item("separador", "separator");
    ImGui::Dummy(ImVec2(0, px(6) / 2));
}

// Keeps ASCII digits only, so "123 456-789" becomes "123456789" and text without digits becomes
// empty.
std::string digits_of(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

void show_app_menu(ClientApp& app) {
    kit::label(T::title, FontFace::SansBold, body_text_size, colors::ink);
    kit::label(T::subtitle, FontFace::Sans, 11, colors::muted);
    separator();
    if (entry(T::preferences)) app.modal = preferences_dialog(app);
    if (entry(T::unattended)) app.modal = unattended_access_dialog();

    if (app.enrolled) {
        kit::label(app.company.empty() ? std::string(T::enrolled) : fill_placeholder(T::enrolled_in, app.company),
                   FontFace::Sans, 11, colors::green);
        // The dialog starts with the signed-in manager's email, or an empty one when nobody is
        // signed in.
        if (entry(T::unenrol)) app.modal = dialog::Unenrol{app.manager ? app.manager->email : std::string(), {}, {}};
    } else if (entry(T::enrol)) {
        app.modal = dialog::Enrol{};
    }

    if (app.manager) {
        if (entry(T::fleet)) {
            app.tab = AppTab::Fleet;
            // Refreshes right away; the frame timer alone could leave the tab with data up to 20 s
            // old.
            refresh_fleet(app);
        }
        if (entry(T::sign_out)) app.modal = dialog::ManagerLogout{};
    } else if (entry(T::sign_in)) {
        app.modal = dialog::ManagerLogin{};
    }

    if (entry(T::connect_as_manager)) app.modal = dialog::ManagerConnect{digits_of(app.id_field_text), {}};
    if (entry(install_text::menu_entry)) install_application(app);
    separator();
    if (entry(T::about)) app.modal = dialog::About{};
}

}  // namespace

float app_menu_button_width() {
    // The text size here must equal the look's text_size in show_app_menu_button, or the button
    // would miss its right edge.
    return kit::text_size(T::button, FontFace::Sans, 15).x + ImGui::GetStyle().FramePadding.x * 2;
}

void show_app_menu_button(ClientApp& app, float right) {
    // At the right edge, never over what the row already holds.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, right - app_menu_button_width()), at.y));
    kit::ButtonLook look;
    look.frameless = true;
    look.text_size = 15;
    const bool clicked = kit::button(T::button, ImVec2(0, 0), look);
    // Read before the popup begins, while the button is still ImGui's last item.
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    if (clicked) ImGui::OpenPopup(popup_id);
    // The pivot (1, 0) pins the popup's top right corner to the button's bottom right one, so a
    // wider menu grows to the left.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMax().x, below.y), ImGuiCond_Always, ImVec2(1, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(px(230), 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup(popup_id)) {
        if (UiProbe* probe = attached_probe())
            probe->record(UiProbe::widget("menu", "window", ImGui::GetWindowPos(),
                                          ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                                 ImGui::GetWindowPos().y + ImGui::GetWindowSize().y)));
        show_app_menu(app);
        // Belongs inside the branch: ImGui allows EndPopup only after BeginPopup returned true.
        ImGui::EndPopup();
    }
}

}  // namespace corvane::app
