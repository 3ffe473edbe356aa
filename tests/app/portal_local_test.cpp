// The portal actions with the real requests against the local portal on loopback: sign-in from the
// menu, the fleet, a restart that restores the sign-in, sign-out, and the device status.

#include <gtest/gtest.h>

#include "app/portal_facade.hpp"
#include "app/portal_texts.hpp"
#include "portal_service_process.hpp"
#include "settings/device_id.hpp"
#include "settings/portal_tokens.hpp"
#include "ui_driver.hpp"

namespace corvane::testing {
namespace {

class PortalLocalTest : public UiTest {
protected:
    app::AppServices real_portal() {
        auto s = services();
        s.make_portal = app::make_portal_facade;
        return s;
    }
    void start_real() {
        app = app::create_client_app(real_portal(), {});
        frame();
    }
    // The agent token the local services hand out for this installation's device UUID.
    std::string agent_token() {
        Settings settings = load_settings();
        return "agt-" + ensure_device_id(settings, DeviceIdSource{false, true, [] { return std::nullopt; }}).to_string();
    }

    PortalServiceProcess portal;
    ScopedEnv portal_url{"CORVNE_PORTAL_URL", portal.base_url()};
};

TEST_F(PortalLocalTest, SignInShowsTheFleetARestartRestoresItAndSignOutReturnsHome) {
    start_real();
    click("•••");
    click("Entrar no portal do gestor");
    click("email-gestor");
    type("gestor@exemplo.com.br");
    click("senha-gestor");
    type("senha123");
    click("Entrar");
    ASSERT_TRUE(frames_until([&] { return app->fleet.has_value(); }));
    frame();
    EXPECT_EQ(app->tab, app::AppTab::Fleet);
    EXPECT_FALSE(app->modal);
    EXPECT_TRUE(shown("FINANCEIRO  ·  1")) << "sections";
    EXPECT_TRUE(shown("Dispositivos"));
    const auto token = portal_manager_token(load_settings());
    ASSERT_TRUE(token);

    // A new start with the stored token signs in again without a dialog.
    app.reset();
    start_real();
    ASSERT_TRUE(frames_until([&] { return app->fleet.has_value(); }));
    EXPECT_EQ(app->tab, app::AppTab::Fleet);
    EXPECT_EQ(app->manager_token, token);

    // Sign-out, confirmed with the manager's password.
    frame();
    click("Sair da conta…");
    click("senha-saida");
    type("senha123");
    click("Sair da conta");
    ASSERT_TRUE(frames_until([&] { return !app->manager.has_value(); }));
    EXPECT_EQ(app->tab, app::AppTab::Home);
    EXPECT_FALSE(portal_manager_token(load_settings()));
    portal.wait_request("/auth/logout");
}

TEST_F(PortalLocalTest, TheStatusAtStartAndAnUnknownDevice) {
    const std::string token = agent_token();
    ASSERT_TRUE(update_settings([&](Settings& s) { (void)set_portal_agent_token(s, token); }));
    start_real();
    ASSERT_TRUE(frames_until([&] { return !app->company.empty(); }));
    EXPECT_TRUE(app->enrolled);
    EXPECT_EQ(app->company, "Empresa Exemplo");

    // Removed at the portal: the next check unlinks with the Info text.
    portal.script("/device/status", Json::array({{{"status", 404}, {"json", {{"error", "x"}}}}}));
    app.reset();
    start_real();
    ASSERT_TRUE(frames_until([&] { return !app->enrolled; }));
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->text, app::portal_text::removed_by_portal);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Info);
    EXPECT_FALSE(portal_agent_token(load_settings()));
}

}  // namespace
}  // namespace corvane::testing
