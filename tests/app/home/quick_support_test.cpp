// The quick-support window, headless: the column without a top bar, the dashes and what clicking them
// says, the card's width limit, the status line's placement and the renew buttons during a session.

#include <gtest/gtest.h>

#include "app/home/home_texts.hpp"
#include "../ui_driver.hpp"

namespace corvane::testing {
namespace {

using E = EngineEvent;
namespace qt = app::quick_text;
namespace ht = app::home_text;

class QuickWindowTest : public UiTest {
protected:
    void start_quick(ImVec2 size = ImVec2(480, 640)) {
        ImGui::GetIO().DisplaySize = size;
        app.reset();
        app::AppStart how;
        how.quick_edition = true;
        start(std::move(how));
        frame();
        frame();
    }
    void host(std::optional<std::string> id, std::optional<std::string> code) {
        post(E::HostPresence{std::move(id)});
        if (code) post(E::AccessCodeChanged{*code});
        frame();
    }
    std::string status_text() { return app->status_message ? app->status_message->text : std::string(); }
    // The placeholder of the ID: the first of the two dash labels (the code's comes below it).
    const app::ProbeWidget& id_placeholder() { return widget(std::string(qt::placeholder)); }
};

TEST_F(QuickWindowTest, WithoutAnIdDashesShowAndTheirClickSaysToWait) {
    start_quick();
    EXPECT_FALSE(shown("topo")) << "no top bar on the quick edition's Home";
    EXPECT_FALSE(shown("rodape"));
    EXPECT_TRUE(shown(std::string(qt::title)));
    EXPECT_TRUE(shown(std::string(qt::instruction)));
    EXPECT_FALSE(shown(std::string(ht::id_placeholder))) << "not the normal edition's placeholder";
    int dashes = 0;
    for (const auto& w : probe.widgets()) dashes += w.label == qt::placeholder;
    EXPECT_EQ(dashes, 2) << "ID and code";
    EXPECT_EQ(id_placeholder().fill, 0x667085u);
    EXPECT_TRUE(shown(std::string(qt::connecting)));
    EXPECT_FALSE(enabled(std::string(ht::copy_id_and_code)));
    EXPECT_TRUE(enabled(std::string(ht::renew_id)));
    EXPECT_TRUE(enabled(std::string(ht::renew_code)));

    click_widget(id_placeholder());
    EXPECT_EQ(status_text(), ht::wait_for_id);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Error);
    EXPECT_EQ(widget(std::string(ht::wait_for_id)).fill, 0xC4161Cu) << "the banner's error text";
    EXPECT_FALSE(clipboard.content);

    post(E::Notice{"falhou", NoticeLevel::Error});
    frame();
    EXPECT_TRUE(shown(std::string(ht::offline_retrying)));
}

TEST_F(QuickWindowTest, WithTheIdAndCodeTheyShowAndCopy) {
    start_quick();
    host("482915730", std::nullopt);
    EXPECT_EQ(widget("482 915 730").fill, 0xEF2329u);
    EXPECT_TRUE(shown(std::string(qt::ready)));
    // An ID without a code: the button is on and does nothing.
    EXPECT_TRUE(enabled(std::string(ht::copy_id_and_code)));
    click(std::string(ht::copy_id_and_code));
    EXPECT_FALSE(clipboard.content);
    EXPECT_FALSE(app->status_message);

    host("482915730", "K7P4QX");
    EXPECT_TRUE(shown("K7P 4QX"));
    click(std::string(ht::copy_id_and_code));
    EXPECT_EQ(clipboard.content, "ID: 482 915 730\nCódigo de acesso: K7P 4QX");
    EXPECT_EQ(status_text(), ht::id_and_code_copied);
    click("482 915 730");
    EXPECT_EQ(clipboard.content, "482915730");

    // "Gerar novo ID" forgets the ID at once; "Gerar novo código" keeps the code until the engine's.
    click(std::string(ht::renew_code));
    EXPECT_TRUE(shown("K7P 4QX"));
    click(std::string(ht::renew_id));
    EXPECT_FALSE(app->support_id);
    EXPECT_TRUE(shown(std::string(qt::connecting)));
    const auto sent = host_commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<HostCommand::NewAccessCode>(sent[0].value));
    EXPECT_TRUE(std::holds_alternative<HostCommand::RenewId>(sent[1].value));
}

TEST_F(QuickWindowTest, TheCardKeepsItsContentAt420InAWideWindowCentred) {
    const struct {
        ImVec2 window;
        float card;  // content + 2 × 22 of padding
    } cases[] = {
        {ImVec2(480, 640), 480 - 2 * 24},  // narrower than the limit: the column's width
        {ImVec2(420, 600), 420 - 2 * 24},
        {ImVec2(1120, 740), 420 + 2 * 22},
    };
    for (const auto& c : cases) {
        start_quick(c.window);
        host("482915730", "K7P4QX");
        const auto& card = widget("cartao-id");
        EXPECT_NEAR(card.width, c.card, 1) << c.window.x;
        EXPECT_NEAR(card.x + card.width / 2, c.window.x / 2, 1) << c.window.x;
        // Everything in the card is centred in it, the full-width button spans its content.
        const auto& id = widget("482 915 730");
        EXPECT_NEAR(id.x + id.width / 2, c.window.x / 2, 1) << c.window.x;
        EXPECT_NEAR(widget(std::string(ht::copy_id_and_code)).width, c.card - 44, 1) << c.window.x;
        const auto& left = widget(std::string(ht::renew_id));
        const auto& right = widget(std::string(ht::renew_code));
        EXPECT_NEAR(left.width, right.width, 0.5) << c.window.x;
        EXPECT_NEAR(right.x + right.width, card.x + card.width - 22, 1) << c.window.x;
    }
}

TEST_F(QuickWindowTest, TheStatusLineIsPlacedByItsByteLength) {
    start_quick();
    // (content − (bytes × 6.2 + 16)) ÷ 2 before the 12-point dot and the 6-point gap.
    const float content = 480 - 2 * 24 - 2 * 22;
    const float left = 24 + 22;
    const auto text_x = [&](std::string_view text) {
        return left + std::max(0.0f, (content - (static_cast<float>(text.size()) * 6.2f + 16)) / 2) + 12 + 6;
    };
    EXPECT_EQ(qt::connecting.size(), 13u) << "the ellipsis counts three bytes";
    EXPECT_NEAR(widget(std::string(qt::connecting)).x, text_x(qt::connecting), 1);
    host("482915730", std::nullopt);
    EXPECT_NEAR(widget(std::string(qt::ready)).x, text_x(qt::ready), 1);
}

TEST_F(QuickWindowTest, DuringASessionRenewIsOffCopyWorksAndTheSessionTabHasTheTopBar) {
    start_quick();
    host("482915730", "K7P4QX");
    open_session();
    EXPECT_EQ(app->tab, app::AppTab::Session);
    EXPECT_TRUE(shown("topo")) << "the Session tab has the top bar";
    app->tab = app::AppTab::Home;
    frame();
    EXPECT_FALSE(shown("topo"));
    EXPECT_FALSE(enabled(std::string(ht::renew_id)));
    EXPECT_FALSE(enabled(std::string(ht::renew_code)));
    click(std::string(ht::copy_id_and_code));
    EXPECT_EQ(status_text(), ht::id_and_code_copied);
    EXPECT_TRUE(host_commands().empty());

    // A consent request or a dialog disables the whole column.
    app->modal = app::dialog::Enrol{};
    frame();
    EXPECT_FALSE(enabled(std::string(ht::copy_id_and_code)));
    EXPECT_FALSE(enabled("482 915 730"));
}

}  // namespace
}  // namespace corvane::testing
