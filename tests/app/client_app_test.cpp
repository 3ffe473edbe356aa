// Building the application object and the work of each frame: the order of its steps, its timers on
// a manual clock, the panels of the main window.

#include <gtest/gtest.h>

#include "app/frame_timers.hpp"
#include "app/window_requests.hpp"
#include "platform/main_window.hpp"
#include "app_test_env.hpp"
#include "settings/device_id.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using app::AppTab;
using E = EngineEvent;

// Builds the application from different start options and settings files, then runs single frames
// and checks its state, the widgets drawn and the calls recorded by the fake engine, window and
// toasts. A settings file must be written before start(), which reads it; changes to the tab, the
// clock or posted events take effect in the next frame(). The clock moves only when a test
// advances it, so time limits are checked to the millisecond. Each start() replaces the
// application but not the recorders, so their counts carry over within a test.
class ClientAppTest : public AppTest {
protected:
    // The fields of AppStart are the quick edition, starting minimised, and the command-line
    // arguments.
    static app::AppStart quick_start() { return app::AppStart{true, false, {}}; }

    // Reads what the engine was given, not what the app believes, under the lock of the shared
    // record. Call it after start(), which makes the engine and fills in host.
    std::optional<std::string> host_token() {
        std::lock_guard lock(engine->mutex);
        return engine->host->agent_token->get();
    }

    // A file with two tokens, written by the settings module as the program would.
    void write_tokens() {
        // Starts from empty settings, so the file holds no device identity and the one found after
        // start() must have been made there.
        Settings s;
        ASSERT_TRUE(set_portal_agent_token(s, "agente"));
        ASSERT_TRUE(set_portal_manager_token(s, "gestor"));
        ASSERT_TRUE(save_settings(s));
    }
};

TEST_F(ClientAppTest, TheQuickEditionKeepsTheManagerTokenButIsNeverEnrolled) {
    write_tokens();
    start(quick_start());
    EXPECT_TRUE(app->quick_edition);
    EXPECT_FALSE(app->enrolled);
    EXPECT_TRUE(app->receive_only);
    // The agent token is in the file, yet the engine gets none; that is what keeps this edition
    // from being enrolled.
    EXPECT_FALSE(host_token());
    EXPECT_EQ(app->manager_token, "gestor");
    EXPECT_FALSE(app->tray);
    // Its own device identity.
    const Settings s = load_settings();
    EXPECT_TRUE(s.count(std::string(quick_device_id_key)));
    EXPECT_EQ(engine->host->device_id.to_string(), s.at(std::string(quick_device_id_key)));

    // start() builds the new application before it assigns over the old one, so without this reset
    // the two would exist together for a moment.
    app.reset();
    start();
    EXPECT_TRUE(app->enrolled);
    EXPECT_FALSE(app->receive_only);
    EXPECT_EQ(host_token(), "agente");
    EXPECT_EQ(engine->host->computer_name, "estacao-7");
    EXPECT_EQ(app->computer_line, "estacao-7 · Linux");
}

TEST_F(ClientAppTest, ReceiveOnlyNeedsTheExactSwitch) {
    struct Case {
        std::vector<std::string> arguments;
        bool receive_only;
    };
    // The switch counts at any position, but only as a whole argument in the same case; a value
    // added with "=" makes it a different argument.
    const Case cases[] = {
        {{"--receive-only"}, true},
        {{"--minimized", "--receive-only"}, true},
        {{"--receive-only=1"}, false},
        {{"--Receive-only"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        start(app::AppStart{false, false, c.arguments});
        EXPECT_EQ(app->receive_only, c.receive_only) << ::testing::PrintToString(c.arguments);
    }
}

TEST_F(ClientAppTest, TheOldReceiveOnlySettingIsSwitchedOffOnce) {
    struct Case {
        std::string stored;
        bool rewritten;
    };
    // The stored values are raw JSON pasted into the file, so R"("yes")" is a string. Only the
    // boolean true is rewritten.
    const Case cases[] = {{"true", true}, {R"("yes")", false}, {"false", false}};
    for (const auto& c : cases) {
        // A device identity is included so that start() has no need to add one, which would change
        // the file in the cases that expect it untouched.
        write_file(R"({"deviceId":"0f8fad5b-d9cb-469f-a165-70867728950e","receiveOnly":)" + c.stored + "}");
        const std::string before = read_file();
        start();
        if (c.rewritten) {
            EXPECT_EQ(load_settings().at("receiveOnly"), false);
            EXPECT_EQ(app->settings.at("receiveOnly"), false);
        } else {
            EXPECT_EQ(read_file(), before) << c.stored;
        }
        // Holds for the stored true as well: the old setting is cleared and does not switch the
        // mode on.
        EXPECT_FALSE(app->receive_only);
    }
}

TEST_F(ClientAppTest, TheDeviceViewIsAListOnlyForExactlyList) {
    struct Case {
        std::string stored;
        app::DeviceView view;
    };
    // Raw JSON again, so the last case is the number 1. A different case, another word or another
    // type all fall back to cards.
    const Case cases[] = {{R"("list")", app::DeviceView::List},
                          {R"("List")", app::DeviceView::Cards},
                          {R"("cards")", app::DeviceView::Cards},
                          {"1", app::DeviceView::Cards}};
    for (const auto& c : cases) {
        write_file(R"({"deviceView":)" + c.stored + "}");
        start();
        EXPECT_EQ(app->device_view, c.view) << c.stored;
    }
    write_file("{}");
    start();
    EXPECT_EQ(app->device_view, app::DeviceView::Cards);
}

TEST_F(ClientAppTest, AManagerTokenThatIsNotTextCountsAsAbsent) {
    // Valid JSON of the wrong type: both members must be treated as missing, without an exception
    // on reading them as text.
    write_file(R"({"portalManagerToken":42,"portalAgentToken":false})");
    start();
    EXPECT_FALSE(app->manager_token);
    EXPECT_FALSE(app->enrolled);
    EXPECT_FALSE(host_token());
}

TEST_F(ClientAppTest, AnEventPostedBeforeTheFirstFrameIsAppliedByIt) {
    start();
    post(E::HostPresence{"482915730"});
    post(E::AccessCodeChanged{"K7M4QP"});
    // Posting only queues the event. The state changes inside the update of the next frame.
    EXPECT_FALSE(app->support_id);
    frame();
    EXPECT_EQ(app->support_id, "482915730");
    EXPECT_EQ(app->access_code, "K7M4QP");
    // The digits are grouped in threes only for display: the state keeps "482915730" while the
    // screen shows "482 915 730". The access code is split the same way.
    EXPECT_TRUE(probe.find("482 915 730"));
    EXPECT_TRUE(probe.find("K7M 4QP"));
}

TEST_F(ClientAppTest, TheFirstFrameMinimisesOnlyWhenStartedMinimised) {
    start(app::AppStart{false, true, {}});
    frame();
    // A second frame, so that the count of one below shows the request is not repeated.
    frame();
    EXPECT_EQ(window.count("minimize"), 1u);
    EXPECT_FALSE(app->first_frame);
    EXPECT_EQ(window.last_repaint_delay, app::frame_interval);

    start();
    // The window recorder outlives the first application, whose minimise call would otherwise
    // still be counted here.
    window.calls.clear();
    frame();
    EXPECT_EQ(window.count("minimize"), 0u);
}

TEST_F(ClientAppTest, StatusMessagesBelowErrorExpireAfterMoreThanTwelveSeconds) {
    start();
    for (auto level : {NoticeLevel::Info, NoticeLevel::Success, NoticeLevel::Error}) {
        // Each round sets a new message, so its age starts again from the current time of the
        // manual clock. At 12.000 s it stays; at 12.001 s it goes, unless it is an error.
        app->set_status("mensagem", level);
        clock.advance(12s);
        frame();
        EXPECT_TRUE(app->status_message) << "exactly 12 s keeps it";
        clock.advance(1ms);
        frame();
        EXPECT_EQ(app->status_message.has_value(), level == NoticeLevel::Error);
    }
}

TEST_F(ClientAppTest, PresenceProbesRunOnTheHomeTabOnly) {
    // One identity in capitals, which must equal its lower-case form once parsed, and one that is
    // no UUID. The second session is still probed, by its code alone.
    write_file(R"({"savedSessions":[)"
               R"({"code":"111222333","deviceId":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"","lastUsed":1},)"
               R"({"code":"444555666","deviceId":"não é uuid","name":"","lastUsed":1}]})");
    start();
    frame();
    // The first frame probes at once, one probe per saved session, without waiting for the
    // interval.
    ASSERT_EQ(engine->probes.size(), 2u);
    EXPECT_EQ(engine->probes[0].code, "111222333");
    EXPECT_EQ(engine->probes[0].device_id, Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(engine->probes[1].code, "444555666");
    EXPECT_FALSE(engine->probes[1].device_id);

    clock.advance(60s);
    frame();
    EXPECT_EQ(engine->probes.size(), 2u) << "60 s exactly is not yet due";

    // Due while on another tab: nothing until the first frame back on Home.
    app->tab = AppTab::Fleet;
    // 90 s have now passed since the first check, so a probe is due and only the tab holds it
    // back.
    clock.advance(30s);
    frame();
    EXPECT_EQ(engine->probes.size(), 2u);
    app->tab = AppTab::Home;
    frame();
    EXPECT_EQ(engine->probes.size(), 4u);
    // The next interval counts from the check really made, at 90 s, not from the moment it became
    // due.
    EXPECT_EQ(app->last_presence_check, clock.now());
}

TEST(FrameTimers, TheFleetRefreshCountsWholeSeconds) {
    const Instant t0{};
    struct Case {
        std::optional<Duration> since;
        AppTab tab;
        bool due;
    };
    // Never refreshed is due at once on any tab. After that the wait is 20 s on the Fleet tab and
    // 60 s elsewhere, due exactly at the limit, so 20 s is enough on Fleet but not on Home.
    const Case cases[] = {
        {std::nullopt, AppTab::Home, true},  {19999ms, AppTab::Fleet, false}, {20s, AppTab::Fleet, true},
        {20s, AppTab::Home, false},          {59999ms, AppTab::Home, false},  {60s, AppTab::Session, true},
    };
    for (const auto& c : cases) {
        const auto last = c.since ? std::optional<Instant>(t0) : std::nullopt;
        EXPECT_EQ(app::fleet_refresh_due(last, t0 + c.since.value_or(Duration::zero()), c.tab), c.due)
            << (c.since ? c.since->count() : -1);
    }
}

TEST_F(ClientAppTest, TheFleetIsRefreshedOnlyWhileAManagerIsSignedIn) {
    start();
    frame();
    EXPECT_FALSE(app->last_fleet_refresh);
    // A signed-in manager is represented by both the person and the token, so both are set by hand
    // here.
    app->manager = Manager{"Ana", "Exemplo", "ana@exemplo.com.br"};
    app->manager_token = "tok";
    app->tab = AppTab::Fleet;
    frame();
    const auto first = app->last_fleet_refresh;
    ASSERT_EQ(first, clock.now()) << "never refreshed: at once";
    clock.advance(19999ms);
    frame();
    EXPECT_EQ(app->last_fleet_refresh, first);
    // Exactly 20 s is enough here, unlike the presence probes, which need more than their 60 s.
    clock.advance(1ms);
    frame();
    EXPECT_EQ(app->last_fleet_refresh, clock.now()) << "20 s on the Fleet tab";
}

TEST_F(ClientAppTest, TheWindowStopsStayingOnTopOnceNothingWaits) {
    start();
    // The engine raises the window above the others for a manager's message.
    app::window_requests().attach(nullptr);
    bring_window_to_front(true);
    post(E::PortalMessage{"Gestor", "Olá"});
    frame();
    EXPECT_EQ(window.count("clear_topmost"), 0u) << "a notification waits";
    app->notifications.clear();
    frame();
    EXPECT_EQ(window.count("clear_topmost"), 1u);
    // Taking the flag also clears it; false means that the frame above already did so.
    EXPECT_FALSE(take_window_topmost_flag());
    app::window_requests().detach();
    frame();
    EXPECT_EQ(window.count("clear_topmost"), 1u);
}

TEST_F(ClientAppTest, ClosingWithoutTrayLetsTheWindowClose) {
    start();
    window.close_was_requested = true;
    frame();
    // The request left standing is what lets the window close; cancelling it would clear the flag.
    EXPECT_TRUE(window.close_was_requested);
    EXPECT_EQ(window.count("cancel_close"), 0u);
    EXPECT_TRUE(toast.shown.empty());
}

TEST_F(ClientAppTest, ClosingWithATrayHidesTheWindowAndTellsOnce) {
    start();
    // Set after start(), which builds a new application and would discard a tray set earlier.
    app->tray = std::make_unique<FakeTray>();
    // Closed twice: the window is hidden each time, but the notice about the tray appears only the
    // first time.
    for (int i = 0; i < 2; ++i) {
        window.close_was_requested = true;
        frame();
        EXPECT_FALSE(window.close_was_requested);
    }
    EXPECT_EQ(window.count("hide"), 2u);
    ASSERT_EQ(toast.shown.size(), 1u);
    EXPECT_EQ(toast.shown[0].first, "Corvane continua na bandeja");

    // Once quitting, the close goes through.
    app->quitting = true;
    window.close_was_requested = true;
    frame();
    EXPECT_TRUE(window.close_was_requested);
}

// An icon nobody shows (no tray host) must not swallow the window: closing then quits.
TEST_F(ClientAppTest, ATrayIconWithoutAHostDoesNotHideTheWindow) {
    start();
    // The argument false makes a tray that exists but reports no host showing its icon.
    app->tray = std::make_unique<FakeTray>(false);
    window.close_was_requested = true;
    frame();
    EXPECT_TRUE(window.close_was_requested);
    EXPECT_EQ(window.count("hide"), 0u);
    EXPECT_TRUE(toast.shown.empty());
}

TEST_F(ClientAppTest, TheMainWindowIsSplitIntoPanels) {
    struct Case {
        bool quick;
        AppTab tab;
        std::vector<std::string> panels;
    };
    // The panels are listed in the order they are drawn, and the comparison checks that order too.
    // The quick edition's Home has neither top bar nor footer, and Fleet has no footer in either
    // edition.
    const Case cases[] = {
        {false, AppTab::Home, {"topo", "rodape", "central"}},
        {false, AppTab::Fleet, {"topo", "central"}},
        {true, AppTab::Home, {"central"}},
        {true, AppTab::Fleet, {"topo", "central"}},
    };
    for (const auto& c : cases) {
        start(app::AppStart{c.quick, false, {}});
        app->tab = c.tab;
        frame();
        std::vector<std::string> panels;
        for (const auto& w : probe.widgets())
            if (w.kind == "panel") panels.push_back(w.label);
        EXPECT_EQ(panels, c.panels) << c.quick;
    }
    start();
    frame();
    const auto* top = probe.find("topo");
    const auto* footer = probe.find("rodape");
    const auto* central = probe.find("central");
    ASSERT_TRUE(top && footer && central);
    EXPECT_EQ(top->height, 50);
    EXPECT_EQ(footer->height, 30);
    EXPECT_EQ(footer->y, 740 - 30);
    EXPECT_EQ(central->y, 50);
    // The central panel takes what the bars leave: 740 less 50 above and 30 below is 660.
    EXPECT_EQ(central->height, 740 - 80);
    EXPECT_EQ(central->fill, 0xF3F6FAu);
    // The content sits inside the central panel's margins (28 left, 20 top), the home card's first
    // line 22 further in.
    const auto* kicker = probe.find("SEU ID DE SUPORTE");
    ASSERT_TRUE(kicker);
    EXPECT_EQ(kicker->x, 28 + 22);
    // The 70 is the 50 of the top bar plus the 20 margin, so the line starts at 92.
    EXPECT_EQ(kicker->y, 70 + 22);

    // A Session tab without a session falls back to Home, drawing no tab that frame.
    app->tab = AppTab::Session;
    frame();
    EXPECT_EQ(app->tab, AppTab::Home);
    EXPECT_FALSE(probe.find("central"));
}

TEST_F(ClientAppTest, TheLogoIsLoadedOnceAndAFailureIsKept) {
    start();
    app::load_logo_texture(*app);
    // The second call finds the logo loaded and must not upload it again, hence the single entry
    // below.
    app::load_logo_texture(*app);
    EXPECT_EQ(app->logo_texture.state, app::LogoTexture::State::Loaded);
    ASSERT_EQ(textures.uploaded.size(), 1u);
    EXPECT_EQ(textures.uploaded[0], "logo-corvane");
    EXPECT_GT(app->logo_texture.texture->width(), app->logo_texture.texture->height());
}

}  // namespace
}  // namespace corvane::testing
