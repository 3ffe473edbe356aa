// The quick-support edition's Home: one narrow centred column with the logo, the ID card (support ID,
// access code and their buttons), the status banner and the closing notes.

#include <algorithm>
#include <string>

#include "app/app_info.hpp"
#include "app/home/home_screen.hpp"
#include "app/home/home_texts.hpp"
#include "app/id_format.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/paint.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/screens.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

namespace Q = quick_text;
namespace H = home_text;

constexpr float card_content_limit = 420;

kit::CardLook id_card_look() { return kit::white_card_look(12, 16); }

void logo(ClientApp& app, float row) {
    if (app.logo_texture.state == LogoTexture::State::NotLoaded) load_logo_texture(app);
    if (app.logo_texture.state != LogoTexture::State::Loaded) return;
    const Texture& picture = *app.logo_texture.texture;
    const float height = px(48);
    const float width = height * static_cast<float>(picture.width()) / static_cast<float>(picture.height());
    kit::centre_next(width, row);
    ImGui::Image(picture.id(), ImVec2(width, height));
    probe_last_item(app_name, "image");
}

// The line is placed by an estimate of its width (6.2 points a byte, 16 for the dot and the gap), so
// texts with accents or symbols, several bytes each, sit a little left of the middle.
void show_quick_status_line(ClientApp& app, float row) {
    std::string_view text = Q::connecting;
    std::uint32_t dot = colors::amber;
    if (app.support_id) {
        text = Q::ready;
        dot = colors::green;
    } else if (app.host_error) {
        text = H::offline_retrying;
    }
    const float estimate = px(static_cast<float>(text.size()) * 6.2f + 16);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (row - estimate) / 2));
    kit::dot_line(dot, text, 12, colors::ink);
}

void show_quick_id_card(ClientApp& app, float row) {
    kit::centre_next(kit::text_size(Q::id_kicker, FontFace::SansBold, 11).x, row);
    kit::kicker(Q::id_kicker, 11, colors::muted);
    kit::space(4);

    const std::string id = app.support_id ? format_support_id(*app.support_id) : std::string(Q::placeholder);
    kit::centre_next(kit::text_size(id, FontFace::MonoBold, 40).x, row);
    if (kit::clickable_label(id, FontFace::MonoBold, 40, app.support_id ? colors::brand_red : colors::muted))
        copy_support_id(app);
    kit::hover_text(H::click_to_copy);
    kit::space(8);
    show_quick_status_line(app, row);
    kit::space(12);

    kit::centre_next(kit::text_size(H::code_kicker, FontFace::SansBold, 11).x, row);
    kit::kicker(H::code_kicker, 11, colors::muted);
    kit::space(2);
    const std::string code = app.access_code ? format_access_code(*app.access_code) : std::string(Q::placeholder);
    kit::centre_next(kit::text_size(code, FontFace::MonoBold, 28).x, row);
    kit::label(code, FontFace::MonoBold, 28, colors::ink);
    kit::centred_label(Q::code_note, FontFace::Sans, 11, colors::muted, row);
    kit::space(12);

    ImGui::BeginDisabled(!app.support_id);
    if (kit::button(H::copy_id_and_code, ImVec2(row / ui_scale(), 40), kit::confirm_look(true))) copy_id_and_code(app);
    ImGui::EndDisabled();
    kit::space(6);

    const float column = std::max(0.0f, (row - ImGui::GetStyle().ItemSpacing.x) / 2);
    ImGui::BeginDisabled(app.session.has_value());
    if (kit::button(H::renew_id, ImVec2(column / ui_scale(), 32))) {
        app.send_host_command(HostCommand::RenewId{});
        app.support_id.reset();
    }
    ImGui::SameLine();
    if (kit::button(H::renew_code, ImVec2(column / ui_scale(), 32))) app.send_host_command(HostCommand::NewAccessCode{});
    ImGui::EndDisabled();
}

constexpr std::string_view below_logo_extent = "abaixo-do-logo";

void show_quick_support_window(ClientApp& app, float row) {
    // The logo only where the rest of the column (as tall as in the last frame) leaves room for it:
    // the smallest window with a status banner has none, and the column fits without a scroll bar.
    const float logo_block = px(48) + ImGui::GetStyle().ItemSpacing.y + px(16);
    if (kit::last_frame_extent(below_logo_extent) + logo_block <= ImGui::GetContentRegionAvail().y) {
        logo(app, row);
        kit::space(16);
    }
    const float below_logo = ImGui::GetCursorPosY();
    kit::centre_next(kit::text_size(Q::title, FontFace::SansBold, 22).x, row);
    kit::label(Q::title, FontFace::SansBold, 22, colors::ink);
    kit::space(2);
    kit::centred_label(Q::instruction, FontFace::Sans, 13, colors::muted, row);
    kit::space(18);

    const float card_padding = px(id_card_look().padding_x);
    const float content = std::min(row - card_padding * 2, px(card_content_limit));
    const float card = content + card_padding * 2;
    kit::centre_next(card, row);
    kit::begin_card(id_card_look(), card);
    show_quick_id_card(app, content);
    kit::end_card();
    probe_last_item("cartao-id", "card");

    kit::space(12);
    show_status_banner(app, row);
    kit::space(10);
    kit::centred_label(Q::closing_note, FontFace::Sans, 11, colors::muted, row);
    kit::space(4);
    kit::centred_label(app.computer_line, FontFace::Sans, 11, colors::muted, row);
    kit::note_extent(below_logo_extent, ImGui::GetCursorPosY() - below_logo - ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace

void show_quick_support_panel(ClientApp& app, bool modal_open) {
    ImGui::BeginDisabled(modal_open);
    ImGui::BeginChild("suporte-rapido", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    show_quick_support_window(app, ImGui::GetContentRegionAvail().x);
    ImGui::EndChild();
    ImGui::EndDisabled();
}

}  // namespace corvane::app
