// Quitting and the close password, headless: the tray's quit request, the dialog, the local record
// and the portal's answer on loopback while the frames keep coming.

#include <chrono>

#include <gtest/gtest.h>

#include "app/prompt_texts.hpp"
#include "portal_service_process.hpp"
#include "settings/password_records.hpp"
#include "settings/portal_tokens.hpp"
#include "../ui_driver.hpp"

namespace corvane::testing {
namespace {

namespace pt = app::prompt_text;

// Checks who may quit the app when a close password is in force: the locally stored record, or the
// portal if the close policy is on and an agent token is stored. The helpers follow the usual
// path: store a record, start, raise the tray's flag, draw frames until the dialog is up, then
// type and press Enter. The outcome is read from app->quitting, the dialog's error and the
// window's recorded calls. The portal tests add a service on loopback whose answers are scripted
// and can be held back.
class ClosePasswordTest : public UiTest {
protected:
    void store_close_password(std::string_view password) {
        auto record = make_password_record(password);
        ASSERT_TRUE(record);
        ASSERT_TRUE(update_settings([&](Settings& s) { set_exit_password(s, *record); }));
    }

    void quit_from_tray() {
        // The tray asks through a flag that a frame picks up, not by a call, so nothing happens
        // until frames are drawn.
        app->tray_quit_requested->store(true);
        frame();
        frame();
    }

    // Valid only while a close dialog is open; std::get throws for any other one. The reference is
    // fetched anew for each use, as the dialog may be replaced or closed between frames.
    app::dialog::ClosePassword& dialog() { return std::get<app::dialog::ClosePassword>(*app->modal); }

    void confirm(const std::string& password) {
        // The click gives the field the keyboard; without it the text and Enter would not reach
        // the dialog.
        click("senha-de-fechamento");
        type(password);
        press_enter();
    }
};

TEST_F(ClosePasswordTest, WithoutAPasswordTheTrayQuitsOnce) {
    start();
    frame();
    // Raising the flag twice before a frame still leaves one request, so the window is closed once
    // and one delayed exit is set.
    app->tray_quit_requested->store(true);
    app->tray_quit_requested->store(true);
    frame();
    frame();
    EXPECT_TRUE(app->quitting);
    EXPECT_EQ(window.count("close"), 1u);
    EXPECT_EQ(delayed_exits, 1);
}

// Quitting and the window's exit hook both end an open session.
TEST_F(ClosePasswordTest, QuittingAndTheExitHookEndTheSession) {
    start();
    frame();
    open_session();
    quit_from_tray();
    ASSERT_TRUE(app->quitting);
    // Empties the command queue while counting, so the second call sees only what the exit hook
    // has sent: 1 again, not 2.
    auto ended = [&] {
        int count = 0;
        while (auto c = session_commands.try_recv()) count += std::holds_alternative<SessionCommand::EndByUser>(c->value);
        return count;
    };
    EXPECT_EQ(ended(), 1) << "quit_application";
    app->on_exit();
    EXPECT_EQ(ended(), 1) << "the exit hook";
}

TEST_F(ClosePasswordTest, TheLocalRecordDecides) {
    // The accented letters check that a password typed into the field matches the record made from
    // the same text.
    store_close_password("çãé4");
    start();
    frame();
    quit_from_tray();
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(window.count("show_and_raise"), 1u);
    EXPECT_TRUE(shown("FECHAR O CORVANE"));

    // A second request while the dialog is open keeps what was typed.
    click("senha-de-fechamento");
    type("abc");
    quit_from_tray();
    EXPECT_EQ(dialog().password, "abc");

    // "abc" is wrong: the dialog stays open with the error, and the field is emptied for the next
    // try.
    press_enter();
    EXPECT_EQ(dialog().error, pt::wrong_password);
    EXPECT_TRUE(dialog().password.empty());
    EXPECT_FALSE(app->quitting);
    frame();
    EXPECT_TRUE(shown(std::string(pt::wrong_password)));

    confirm("çãé4");
    EXPECT_FALSE(app->modal);
    EXPECT_TRUE(app->quitting);
    EXPECT_EQ(delayed_exits, 1);
}

TEST_F(ClosePasswordTest, ClosingTheWindowWithoutATrayAsksForThePassword) {
    store_close_password("senha");
    start();
    frame();
    // The window is asked to close without the tray's flag. The close has to be cancelled first,
    // or the window would be gone before the password could be asked for.
    window.close_was_requested = true;
    frame();
    EXPECT_EQ(window.count("cancel_close"), 1u);
    ASSERT_TRUE(app->modal);
    frame();
    frame();
    click(std::string(pt::keep_using));
    EXPECT_FALSE(app->modal);
    EXPECT_FALSE(app->quitting);
}

class PortalClosePasswordTest : public ClosePasswordTest {
protected:
    // The portal is a member, so it exists before this body asks for its address. The variable is
    // set here, ahead of any start(), and removed again in the destructor so that later tests in
    // the process do not inherit it.
    PortalClosePasswordTest() { ::setenv("CORVNE_PORTAL_URL", portal.base_url().c_str(), 1); }
    ~PortalClosePasswordTest() override { ::unsetenv("CORVNE_PORTAL_URL"); }

    void start_with_policy() {
        ASSERT_TRUE(update_settings([](Settings& s) { (void)set_portal_agent_token(s, "agt-teste"); }));
        start();
        // Set on the running app, so it has to come after start() and before the quit request that
        // depends on it.
        app->close_password_required = true;
        frame();
        quit_from_tray();
        ASSERT_TRUE(app->modal);
    }

    PortalServiceProcess portal;
};

TEST_F(PortalClosePasswordTest, ThePortalAllowsOrRefuses) {
    // Both 200 and 204 let the app quit. A refusal (401) and a failure of the portal (500) both
    // keep it open, with the same message.
    const struct {
        int status;
        bool quits;
    } cases[] = {{200, true}, {204, true}, {401, false}, {500, false}};
    for (const auto& c : cases) {
        app.reset();
        portal.script("/device/close-verify", Json::array({{{"status", c.status}}}));
        start_with_policy();
        confirm("qualquer");
        // The check is present while the answer is outstanding; frames have to go on, since they
        // are what takes the answer in.
        ASSERT_TRUE(frames_until([&] { return !app->close_check; })) << c.status;
        EXPECT_EQ(app->quitting, c.quits) << c.status;
        if (!c.quits) {
            EXPECT_EQ(dialog().error, pt::wrong_password);
        }
    }
    const auto sent = portal.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(recorded_header(sent.back(), "Authorization"), "Bearer agt-teste");
    EXPECT_EQ(Json::parse(sent.back().at("body").get<std::string>()).at("password"), "qualquer");
}

TEST_F(PortalClosePasswordTest, FramesKeepComingWhileThePortalTakesItsTime) {
    portal.script("/device/close-verify", Json::array({{{"status", 200}, {"hold", true}}}));
    start_with_policy();
    confirm("qualquer");
    // Makes sure that the request has arrived and is being held; otherwise the frames below could
    // run before the portal was asked at all.
    portal.wait_request("/device/close-verify");
    // The UI is not waiting for the portal: frames run, the waiting text shows, confirming is off.
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(shown(std::string(pt::checking_with_portal)));
    EXPECT_TRUE(has_state(last_widget(std::string(pt::close_app)), "disabled"));
    EXPECT_FALSE(app->quitting);
    portal.release();
    ASSERT_TRUE(frames_until([&] { return app->quitting; }));
}

// With the close policy off, a stored agent token does not make the portal a judge.
TEST_F(PortalClosePasswordTest, WithThePolicyOffAStoredTokenDoesNotAskThePortal) {
    // The typed password is wrong for this record, but the scripted portal would accept it.
    // Staying open therefore shows that the record decided.
    store_close_password("certa");
    ASSERT_TRUE(update_settings([](Settings& s) { (void)set_portal_agent_token(s, "agt-teste"); }));
    portal.script("/device/close-verify", Json::array({{{"status", 200}}}));
    start();
    frame();
    quit_from_tray();
    ASSERT_TRUE(app->modal);
    confirm("errada");
    // Some frames pass so that a check started by mistake would have time to show.
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_FALSE(app->close_check);
    EXPECT_EQ(dialog().error, pt::wrong_password);
    EXPECT_FALSE(app->quitting);
    EXPECT_TRUE(portal.targets().empty());
}

// The portal's answer for a dialog that went meanwhile is dropped: it does not quit.
TEST_F(PortalClosePasswordTest, AnAnswerForAClosedDialogDoesNotQuit) {
    portal.script("/device/close-verify", Json::array({{{"status", 200}, {"hold", true}}}));
    start_with_policy();
    confirm("qualquer");
    portal.wait_request("/device/close-verify");
    ASSERT_TRUE(app->close_check);
    app->modal = app::dialog::About{};
    frame();
    EXPECT_FALSE(app->close_check) << "the check goes with its dialog";
    portal.release();
    // Once the released request is recorded, the frames below give its answer the chance to arrive
    // and be ignored.
    ASSERT_TRUE(frames_until([&] { return portal.requests().size() == 1; }));
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_FALSE(app->quitting);
}

TEST_F(PortalClosePasswordTest, WithoutAnAgentTokenThePortalIsNotAsked) {
    start();
    app->close_password_required = true;
    frame();
    quit_from_tray();
    ASSERT_TRUE(app->modal);
    confirm("qualquer");
    // Neither a token nor a local record exists, so nothing can confirm the password: it is
    // refused at once and the app stays open.
    EXPECT_EQ(dialog().error, pt::wrong_password);
    EXPECT_TRUE(portal.targets().empty());
}

}  // namespace
}  // namespace corvane::testing
