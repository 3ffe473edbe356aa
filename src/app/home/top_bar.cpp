// The top bar (brand, tabs, the session's end button) and the home footer.

#include <algorithm>
#include <string>

#include "app/app_info.hpp"
#include "app/home/app_menu.hpp"
#include "app/id_format.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/portal_actions.hpp"
#include "app/screens.hpp"
#include "app/text_rules.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

constexpr std::string_view home_tab = "Início";
constexpr std::string_view fleet_tab = "Meu parque";
constexpr std::string_view session_tab = "Sessão · {}";
// Takes the grouped session ID first, then the unread count, as in "Sessão · 482 915 730  (2)".
constexpr std::string_view session_tab_unread = "Sessão · {}  ({})";
constexpr std::string_view end_session_hint = "Encerrar sessão";
constexpr std::string_view footer_word = "CORVANE";
constexpr std::string_view version_footer = "VERSÃO {} · SESSÃO ASSISTIDA · CORVANE";

// Puts the next item of `height_px` in the middle of the panel's height.
void centre_vertically(float height_px) {
    // An item taller than the window starts at 0 instead of above the edge. A 30-pixel item in a
    // 56-pixel window starts at 13.
    ImGui::SetCursorPosY(std::max(0.0f, (ImGui::GetWindowHeight() - height_px) / 2));
}

// The key under which show_top_bar_panel() notes the width of the tabs and reads it back in the
// next frame.
constexpr std::string_view tabs_extent = "abas";

// The logo's width, or the wordmark's when the logo cannot be had.
float brand_width(ClientApp& app) {
    // The logo is loaded here on first need. brand() just checks for Loaded, so it relies on this
    // function having run before it.
    if (app.logo_texture.state == LogoTexture::State::NotLoaded) load_logo_texture(app);
    if (app.logo_texture.state == LogoTexture::State::Loaded) {
        const Texture& logo = *app.logo_texture.texture;
        return px(30) * static_cast<float>(logo.width()) / static_cast<float>(logo.height());
    }
    // Measures the same two pieces, face and size that brand() draws; change them together or the
    // room check goes wrong.
    return kit::text_size("Cor", FontFace::SansBold, 18).x + kit::text_size("vane", FontFace::SansBold, 18).x;
}

void brand(ClientApp& app) {
    if (app.logo_texture.state == LogoTexture::State::Loaded) {
        const Texture& logo = *app.logo_texture.texture;
        const float height = px(30);
        centre_vertically(height);
        ImGui::Image(logo.id(), ImVec2(height * static_cast<float>(logo.width()) / static_cast<float>(logo.height()), height));
        probe_last_item(app_name, "image");
        return;
    }
    // Text height at 18 points, derived from the current font, which is taken to be at
    // body_text_size.
    centre_vertically(ImGui::GetFontSize() * 18 / body_text_size);
    kit::label("Cor", FontFace::SansBold, 18, colors::ink);
    ImGui::SameLine(0, 0);
    kit::label("vane", FontFace::SansBold, 18, colors::brand_red);
}

}  // namespace

bool show_nav_tab(std::string_view text, bool selected) {
    kit::ButtonLook look;
    look.frameless = true;
    look.strong = true;
    look.text = selected ? colors::brand_red : colors::ink;
    centre_vertically(ImGui::GetFrameHeight());
    const bool clicked = kit::button(text, ImVec2(0, 0), look);
    if (selected) {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        // A bar 2 points thick, from 5 to 7 below the button. Going through the draw list, it
        // takes no layout space and leaves the button as ImGui's last item, which the width
        // measurement in show_top_bar_panel() needs.
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, max.y + px(6) - px(1)), ImVec2(max.x, max.y + px(6) + px(1)),
                                                  kit::colour(colors::brand_red));
    }
    return clicked;
}

void show_top_bar_panel(ClientApp& app, bool modal_open) {
    ImGui::BeginDisabled(modal_open);
    // The brand only where the tabs (as wide as in the last frame) and the menu button leave room for
    // it: the narrow quick-support window during a session shows none.
    const float around = px(22) + ImGui::GetStyle().ItemSpacing.x + app_menu_button_width();
    // With a brand of 120, 62 for the gaps and menu button and tabs of 300, the brand shows from
    // 482 pixels up.
    if (brand_width(app) + around + kit::last_frame_extent(tabs_extent) <= ImGui::GetContentRegionAvail().x) {
        brand(app);
        ImGui::SameLine(0, px(22));
    }
    // Taken after the brand, so the noted width covers the tabs alone and does not change when the
    // brand appears or goes.
    const float tabs_start = ImGui::GetCursorScreenPos().x;
    if (show_nav_tab(home_tab, app.tab == AppTab::Home)) app.tab = AppTab::Home;
    if (app.manager) {
        ImGui::SameLine();
        if (show_nav_tab(fleet_tab, app.tab == AppTab::Fleet)) {
            app.tab = AppTab::Fleet;
            // Runs on every click of the tab, also when it is already open, so a second click
            // reloads the list.
            refresh_fleet(app);
        }
    }
    if (app.session) {
        ImGui::SameLine();
        const std::string code = format_support_id(app.session->session_code);
        // The count is left out while the session tab is open.
        const bool unread = app.session->unread_chat_count > 0 && app.tab != AppTab::Session;
        const std::string text = unread ? fill_placeholder(session_tab_unread, code,
                                                           std::to_string(app.session->unread_chat_count))
                                        : fill_placeholder(session_tab, code);
        // ImGui does not draw what follows ## in a label, but it counts towards the widget's ID.
        if (show_nav_tab(text + "##sessao", app.tab == AppTab::Session)) app.tab = AppTab::Session;
        ImGui::SameLine(0, 0);
        centre_vertically(ImGui::GetFrameHeight());
        // Just sends the command; app.session stays set here, so the tab remains until the session
        // is cleared elsewhere.
        if (kit::close_glyph_button("encerrar", colors::muted, 15)) app.session->send(SessionCommand::EndByUser{});
        kit::hover_text(end_session_hint);
    }
    // Must directly follow the tabs, since it reads the right edge of the last item drawn.
    kit::note_extent(tabs_extent, ImGui::GetItemRectMax().x - tabs_start);
    ImGui::SameLine();
    centre_vertically(ImGui::GetFrameHeight());
    // The content region's edge is relative to the window, so the window's position is added to
    // get screen coordinates.
    show_app_menu_button(app, ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x);
    ImGui::EndDisabled();
}

void show_footer_bar(ClientApp&) {
    centre_vertically(ImGui::GetFontSize() * 10 / body_text_size);
    kit::label(footer_word, FontFace::SansBold, 10, colors::muted);
    const std::string version = fill_placeholder(version_footer, app_version);
    // Measured in the face and size of the label below; otherwise the text would miss the right
    // edge.
    ImGui::PushFont(font(FontFace::Sans, 10));
    const float width = ImGui::CalcTextSize(version.c_str()).x;
    ImGui::PopFont();
    // With the edge at 800 and a text 250 wide, it starts at 550. If the text is too wide, the
    // offset becomes 0, which ImGui reads as "right after the previous item".
    ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - width));
    kit::label(version, FontFace::Sans, 10, colors::muted);
}

void show_text_label(std::string_view text) { kit::label(text, FontFace::Sans, 11, colors::muted); }

}  // namespace corvane::app
