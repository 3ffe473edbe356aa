// Layout, headless: the kit's gaps, no two controls over each other at the sizes the window allows,
// the quick column fitting its smallest window, the weight of the prompts' confirming buttons.

#include <algorithm>
#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_info.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/widgets.hpp"
#include "app/prompt_texts.hpp"
#include "ui_driver.hpp"

namespace corvane::testing {
namespace {

using E = EngineEvent;

class LayoutTest : public UiTest {
protected:
    void start_at(ImVec2 size, bool quick) {
        ImGui::GetIO().DisplaySize = size;
        app.reset();
        app::AppStart how;
        how.quick_edition = quick;
        start(std::move(how));
        post(E::HostPresence{"482915730"});
        post(E::AccessCodeChanged{"K7P4QX"});
        frame();
        frame();
    }

    static bool is_control(const app::ProbeWidget& w) {
        static const char* const kinds[] = {"button", "field", "checkbox", "selectable", "link", "label", "menu-item"};
        return std::find(std::begin(kinds), std::end(kinds), w.kind) != std::end(kinds) && !has_state(w, "hidden");
    }

    // Every pair of controls drawn in the last frame that share some area, and every control that
    // leaves the window.
    std::vector<std::string> layout_faults() {
        std::vector<std::string> faults;
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        std::vector<const app::ProbeWidget*> controls;
        for (const auto& w : probe.widgets()) {
            if (is_control(w)) controls.push_back(&w);
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const auto& a = *controls[i];
            if (a.x < -0.5f || a.y < -0.5f || a.x + a.width > size.x + 0.5f || a.y + a.height > size.y + 0.5f)
                faults.push_back("\"" + a.label + "\" leaves the window");
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                const auto& b = *controls[j];
                const float across = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
                const float down = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
                if (across > 0.5f && down > 0.5f) faults.push_back("\"" + a.label + "\" over \"" + b.label + "\"");
            }
        }
        return faults;
    }
};

TEST_F(LayoutTest, KitSpaceAddsItsPointsToTheOneItemSpacing) {
    ImGui::NewFrame();
    ImGui::Begin("espaco");
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    for (const float points : {0.0f, 4.0f, 12.0f}) {
        app::kit::label("acima");
        const float above = ImGui::GetItemRectMax().y;
        app::kit::space(points);
        app::kit::label("abaixo");
        EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().y - above, spacing + points) << points;
    }
    ImGui::End();
    ImGui::Render();
}

TEST_F(LayoutTest, NoTwoControlsOverlapAtTheSizesTheWindowAllows) {
    const struct {
        const char* what;
        ImVec2 size;
        bool quick;
        std::function<void()> arrange;
    } cases[] = {
        {"quick Home with the banner", {420, 600}, true,
         [this] { app->set_status("Não foi possível conectar ao serviço de sinalização.", NoticeLevel::Error); }},
        {"quick session, 480 px", {480, 640}, true, [this] { open_session(); }},
        {"quick session with unread chat, 420 px", {420, 600}, true,
         [this] {
             open_session();
             app->session->unread_chat_count = 12;
             app->tab = app::AppTab::Home;
             frame();
             app->tab = app::AppTab::Session;
         }},
        {"normal Home with a manager", {860, 580}, false,
         [this] { app->manager = Manager{"Ana", "Acme", "ana@acme.com"}; }},
        {"normal guest session with a manager", {860, 580}, false,
         [this] {
             app->manager = Manager{"Ana", "Acme", "ana@acme.com"};
             open_session(SessionRole::Guest);
         }},
    };
    for (const auto& c : cases) {
        start_at(c.size, c.quick);
        c.arrange();
        frame();
        frame();
        EXPECT_EQ(layout_faults(), std::vector<std::string>{}) << c.what;
    }
}

// The quick column with an error banner: everything inside the 22-point margins, the card centred
// (no scroll bar); the logo only where there is room for it.
TEST_F(LayoutTest, TheQuickColumnFitsItsWindowWithTheBanner) {
    const struct {
        ImVec2 size;
        bool logo;
    } cases[] = {{{420, 600}, false}, {{480, 640}, true}};
    for (const auto& c : cases) {
        start_at(c.size, true);
        app->computer_line = "Computador: estacao-7";
        app->set_status("Não foi possível conectar ao serviço de sinalização.", NoticeLevel::Error);
        // The frame that first shows the banner lays out the column as it was; the next ones fit.
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_EQ(shown(std::string(app::app_name)), c.logo) << c.size.x;
        const auto& line = widget("Computador: estacao-7");
        EXPECT_LE(line.y + line.height, c.size.y - 22) << c.size.x << ": the computer line is the column's last";
        const auto& card = widget("cartao-id");
        EXPECT_NEAR(card.x + card.width / 2, c.size.x / 2, 1) << c.size.x;
        EXPECT_NEAR(card.width, c.size.x - 2 * 24, 1) << c.size.x;
    }
}

// A confirming button of a prompt has strong text: its width is the strong label's.
TEST_F(LayoutTest, ThePromptsConfirmingButtonsAreStrong) {
    start_at(ImVec2(1120, 740), false);
    open_session(SessionRole::Guest);
    app->session->clipboard_offer = "texto";
    frame();
    frame();
    const std::string label(app::prompt_text::copy_text);
    ImFont* bold = app::font(app::FontFace::SansBold, app::body_text_size);
    const float strong = bold->CalcTextSizeA(bold->FontSize, FLT_MAX, 0, label.c_str()).x +
                         ImGui::GetStyle().FramePadding.x * 2;
    EXPECT_NEAR(last_widget(label).width, strong, 0.5f);
}

}  // namespace
}  // namespace corvane::testing
