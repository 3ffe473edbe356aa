// The portal actions with the real requests against the local portal on loopback: sign-in from the
// menu, the fleet, a restart that restores the sign-in, sign-out, and the device status.

#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/portal_actions.hpp"
#include "app/portal_facade.hpp"
#include "app/screens.hpp"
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

// The sessions' pool for blocking work held busy until the end of the test.
class BusyPool {
public:
    explicit BusyPool(boost::asio::thread_pool& pool) {
        const std::shared_future<void> open = gate_.get_future().share();
        for (int i = 0; i < 64; ++i) boost::asio::post(pool, [open] { open.wait(); });
    }
    ~BusyPool() { gate_.set_value(); }
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;

private:
    std::promise<void> gate_;
};

// A portal that holds its answer: the frames keep coming meanwhile, and the request goes out even while
// every thread of the sessions' pool for blocking work is busy.
TEST_F(PortalLocalTest, PortalWorkNeitherHoldsTheFramesNorWaitsForTheSessionsPool) {
    start_real();
    const BusyPool busy(app->runtime->blocking_pool());
    portal.script("/summary", Json::array({{{"hold", true}, {"status", 401}}}));
    portal.script("/app/login", Json::array({{{"hold", true}, {"status", 401}, {"json", {{"error", "recusado"}}}}}));
    app->manager = Manager{"Ana", "", "ana@acme.com"};
    app->manager_token = "m-1";
    app->modal = app::dialog::ManagerLogin{"ana@acme.com", "segredo12", ""};
    app::start_manager_login(*app, "ana@acme.com", "segredo12");
    app::refresh_fleet(*app);
    portal.wait_request("/summary");
    portal.wait_request("/app/login");
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(app->status_message) << "answered before the portal let its answer go";
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<app::dialog::ManagerLogin>(*app->modal).message, "");

    portal.release();
    ASSERT_TRUE(frames_until([&] {
        return app->status_message.has_value() && app->modal &&
               std::get<app::dialog::ManagerLogin>(*app->modal).message == "E-mail ou senha incorretos.";
    }));
    EXPECT_EQ(app->status_message->text, "E-mail ou senha incorretos.");
}

// Quitting, or the window closing by itself, ends a portal request in flight at once instead of waiting
// up to its limit of 15 s: the answer of a held fleet fetch comes (as a transport failure) well before.
TEST_F(PortalLocalTest, QuittingEndsThePortalRequestsInFlight) {
    struct Case {
        const char* how;
        void (*quit)(app::ClientApp&);
    } cases[] = {
        {"quit_application", [](app::ClientApp& a) { app::quit_application(a); }},
        {"the exit hook", [](app::ClientApp& a) { a.on_exit(); }},
    };
    for (const auto& c : cases) {
        start_real();
        portal.script("/summary", Json::array({{{"hold", true}}}));
        app->manager = Manager{"Ana", "", "ana@acme.com"};
        app->manager_token = "m-1";
        app::refresh_fleet(*app);
        portal.wait_request("/summary");
        c.quit(*app);
        EXPECT_TRUE(frames_until([&] { return app->status_message.has_value(); }, std::chrono::seconds(10))) << c.how;
        if (app->status_message) {
            EXPECT_EQ(app->status_message->text, "Não foi possível falar com o portal do gestor.") << c.how;
        }
        app.reset();
        portal.release();
    }
}

}  // namespace
}  // namespace corvane::testing
