// The portal's answers, the actions that start its requests, and the portal generation between them.

#include <gtest/gtest.h>

#include "app/portal_actions.hpp"
#include "app/portal_texts.hpp"
#include "app/screens.hpp"
#include "app_test_env.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::testing {
namespace {

using app::AppTab;
using P = PortalEvent;

// Posts the portal's answers by hand and checks the state, the stored tokens and the requests that
// follow. The number in ManagerRestored, FleetLoaded and FleetFailed is the portal generation
// their request started under, and the one in DeviceStatus is the enrolment generation. An answer
// with an older number must change nothing.
class PortalEventsTest : public AppTest {
protected:
    // An empty optional removes that token. Tokens meant to be picked up at start have to be
    // stored before start(). A failed ASSERT_TRUE leaves only this helper, not the test that
    // called it.
    static void store_tokens(std::optional<std::string> agent, std::optional<std::string> manager) {
        ASSERT_TRUE(update_settings([&](Settings& s) {
            (void)set_portal_agent_token(s, agent);
            (void)set_portal_manager_token(s, manager);
        }));
    }
    // Empties the log as it reads it, so each expectation lists, in order, the requests made since
    // the previous call.
    std::vector<std::string> calls() {
        std::lock_guard lock(portal->mutex);
        return std::exchange(portal->calls, {});
    }
    // Empties the host's command queue and gives one entry per command, true for a
    // ForgetAgentToken. {true} thus means exactly one command, the forgetting one, and an empty
    // list means that no command of any kind was sent.
    std::vector<bool> forget_commands() {
        std::vector<bool> sent;
        while (auto c = engine->host->commands.try_recv())
            sent.push_back(std::holds_alternative<HostCommand::ForgetAgentToken>(c->value));
        return sent;
    }
    // The total is only a mark that tells one fleet from another, such as 7 for the outdated
    // answer and 3 for the current one.
    static Fleet fleet_of(std::int64_t total) {
        Fleet f;
        f.summary.total = total;
        return f;
    }
    static Manager ana() { return Manager{"Ana", "Acme", "ana@acme.com"}; }
};

TEST_F(PortalEventsTest, AtStartTheNormalEditionRestoresTheManagerAndAsksForTheStatus) {
    store_tokens("agente-1", "gestor-1");
    start();
    EXPECT_EQ(calls(), (std::vector<std::string>{"restore gestor-1 0", "status agente-1"}));
    // No answer has been posted yet: the stored agent token alone makes the computer count as
    // enrolled until the portal says otherwise.
    EXPECT_TRUE(app->enrolled);
}

TEST_F(PortalEventsTest, TheQuickEditionKeepsTheTokenAndAsksNothing) {
    store_tokens("agente-1", "gestor-1");
    app::AppStart quick;
    quick.quick_edition = true;
    start(std::move(quick));
    EXPECT_TRUE(calls().empty());
    // The token is still loaded into memory, although neither the restore nor the status request
    // is sent.
    EXPECT_EQ(app->manager_token, "gestor-1");
}

TEST_F(PortalEventsTest, ASignInClosesItsDialogStoresTheTokenShowsTheFleetAndFetchesIt) {
    start();
    app->modal = app::dialog::ManagerLogin{"ana@acme.com", "segredo12", "Entrando…"};
    // Generation 0 is the current one because no sign-in or sign-out has been started in this
    // test. The single event has to close the dialog, store the token and start the fetch, which
    // carries the same generation.
    post(P::ManagerRestored{ana(), "tok-9", 0});
    frame();
    EXPECT_FALSE(app->modal);
    EXPECT_EQ(app->tab, AppTab::Fleet);
    ASSERT_TRUE(app->manager);
    EXPECT_EQ(app->manager->email, "ana@acme.com");
    EXPECT_EQ(portal_manager_token(load_settings()), "tok-9");
    EXPECT_EQ(calls(), (std::vector<std::string>{"fleet tok-9 0"}));
    EXPECT_EQ(app->last_fleet_refresh, clock.now());
}

TEST_F(PortalEventsTest, ASignOutDuringASignInWins) {
    start();
    app::start_manager_login(*app, "ana@acme.com", "segredo12");
    const auto started = calls();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].starts_with("login ana@acme.com segredo12 ")) << started[0];
    EXPECT_TRUE(started[0].ends_with(" 1")) << started[0];

    // Starting the sign-in moved the generation from 0 to 1, and the sign-out moves it on again.
    // The answer posted next still carries 1, so it is dropped, and its token reaches neither the
    // memory nor the settings.
    app::logout_manager(*app);
    post(P::ManagerRestored{ana(), "tok-9", 1});
    frame();
    EXPECT_FALSE(app->manager);
    EXPECT_FALSE(app->manager_token);
    EXPECT_EQ(app->tab, AppTab::Home);
    EXPECT_FALSE(portal_manager_token(load_settings()));
}

// The restore at start still runs when the user signs in: only the sign-in started last counts,
// whichever answer arrives first.
TEST_F(PortalEventsTest, OfTwoOverlappingSignInsOnlyTheLatestApplies) {
    store_tokens(std::nullopt, "gestor-1");
    start();
    app::start_manager_login(*app, "bia@x.com", "segredo12");
    const auto started = calls();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], "restore gestor-1 0");
    EXPECT_TRUE(started[1].starts_with("login bia@x.com segredo12 ") && started[1].ends_with(" 1")) << started[1];

    const Manager bia{"Bia", "Beta", "bia@x.com"};
    // The order of the two passes matters, as the app is not reset between them. The pass with the
    // early restore needs an app without a manager to show that the answer is ignored; the second
    // one runs with Bia already signed in.
    for (const bool restore_first : {true, false}) {
        if (restore_first) {
            post(P::ManagerRestored{ana(), "gestor-1", 0});
            post(P::FleetLoaded{fleet_of(7), 0});
            frame();
            EXPECT_FALSE(app->manager) << "the restore's manager";
            EXPECT_FALSE(app->fleet) << "the restore's fleet";
        }
        post(P::ManagerRestored{bia, "tok-2", 1});
        // A restore that arrives after the sign-in carries generation 0 against the current 1.
        // Applied, it would put the old manager and token back in memory and in the settings.
        post(P::ManagerRestored{ana(), "gestor-1", 0});
        post(P::FleetLoaded{fleet_of(7), 0});
        frame();
        ASSERT_TRUE(app->manager);
        EXPECT_EQ(app->manager->email, "bia@x.com");
        EXPECT_EQ(app->manager_token, "tok-2");
        EXPECT_EQ(portal_manager_token(load_settings()), "tok-2");
        EXPECT_FALSE(app->fleet) << "the restore's fleet under the sign-in's name";
    }
}

TEST_F(PortalEventsTest, AStatusAnswerAboutAForgottenOrReplacedEnrolmentChangesNothing) {
    store_tokens("agente-1", std::nullopt);
    start();
    EXPECT_EQ(calls(), std::vector<std::string>{"status agente-1"});
    ASSERT_TRUE(app->enrolled);

    // Unlinked before the answer came: the answer does not enrol the computer again, nor demand the
    // close password that can no longer be checked.
    post(P::Unenrolled{});
    frame();
    ASSERT_FALSE(app->enrolled);
    post(P::DeviceStatus{DeviceStatusReply{ClosePolicy{true}, "Acme"}, 0});
    frame();
    EXPECT_FALSE(app->enrolled);
    EXPECT_EQ(app->company, "");
    EXPECT_FALSE(app->close_password_required);

    // Enrolled afresh, then a "not found" asked about the old enrolment: the new token stays.
    post(EngineEvent::EnrollResult{"Dispositivo registrado no portal do gestor.", "agente-2", true});
    frame();
    ASSERT_TRUE(app->enrolled);
    (void)forget_commands();
    // Both 0 and 1 are old by now, since the unlink and the new enrolment each moved the enrolment
    // generation on. The command queue was drained just before, so a forget command found below
    // could only come from these answers.
    post(P::DeviceStatus{std::nullopt, 0});
    post(P::DeviceStatus{std::nullopt, 1});
    frame();
    EXPECT_TRUE(app->enrolled);
    EXPECT_EQ(portal_agent_token(load_settings()), "agente-2");
    EXPECT_TRUE(forget_commands().empty());

    // A status asked now belongs to the current enrolment.
    app::start_device_status_check(*app);
    EXPECT_EQ(calls(), std::vector<std::string>{"status agente-2"});
    // The same "not found" with the current generation does unlink, which shows that the answers
    // above were dropped for their age and not for their content.
    post(P::DeviceStatus{std::nullopt, app->enrolment_generation});
    frame();
    EXPECT_FALSE(app->enrolled);
    EXPECT_FALSE(portal_agent_token(load_settings()));
}

TEST_F(PortalEventsTest, AFleetFetchStartedBeforeASignOutDoesNotRefillTheFleet) {
    start();
    post(P::ManagerRestored{ana(), "tok-1", 0});
    frame();
    app::logout_manager(*app);
    EXPECT_EQ(calls(), (std::vector<std::string>{"fleet tok-1 0", "logout tok-1"}));

    // The previous manager's fleet arrives after the sign-out, and again after a new sign-in.
    post(P::FleetLoaded{fleet_of(7), 0});
    // An outdated failure has to be as silent as an outdated fleet: its message would speak of an
    // account that is no longer signed in.
    post(P::FleetFailed{"falhou", 0});
    frame();
    EXPECT_FALSE(app->fleet);
    EXPECT_FALSE(app->status_message);

    // The sign-out moved the generation to 1, so Bia's answer with 1 counts. From here a manager
    // is signed in again, and only the number keeps the first manager's fleet of 7 from showing
    // under her name; the fleet of 3 carries 1 and is taken.
    post(P::ManagerRestored{Manager{"Bia", "", "bia@x.com"}, "tok-2", 1});
    post(P::FleetLoaded{fleet_of(7), 0});
    frame();
    EXPECT_FALSE(app->fleet);
    post(P::FleetLoaded{fleet_of(3), 1});
    frame();
    ASSERT_TRUE(app->fleet);
    EXPECT_EQ(app->fleet->summary.total, 3);
}

TEST_F(PortalEventsTest, AFailedFleetFetchKeepsTheFleetAndShowsTheError) {
    start();
    // All three answers wait for the same frame and are applied in the order they were posted. The
    // failure comes last and adds its message without clearing the fleet of 4.
    post(P::ManagerRestored{ana(), "tok-1", 0});
    post(P::FleetLoaded{fleet_of(4), 0});
    post(P::FleetFailed{"Portal indisponível", 0});
    frame();
    ASSERT_TRUE(app->fleet);
    EXPECT_EQ(app->fleet->summary.total, 4);
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->text, "Portal indisponível");
    EXPECT_EQ(app->status_message->level, NoticeLevel::Error);
}

// A failure goes to its own dialog's message line, and leaves no trace once that dialog is closed.
TEST_F(PortalEventsTest, FailuresReachOnlyTheirOwnOpenDialog) {
    struct Case {
        app::ModalDialog open;
        P event;
        std::string expected;  // the message line afterwards
    };
    const Case cases[] = {
        {app::dialog::ManagerLogin{"a@b", "12345678", "Entrando…"}, P::LoginFailed{"Credenciais"}, "Credenciais"},
        {app::dialog::ManagerLogout{"x", "Conferindo…"}, P::ManagerPasswordRejected{"Senha incorreta."}, "Senha incorreta."},
        {app::dialog::Unenrol{"a@b", "x", "Conferindo…"}, P::UnenrollFailed{"Negado"}, "Negado"},
        // Another dialog is open: it keeps its line.
        {app::dialog::Unenrol{"a@b", "x", "Conferindo…"}, P::LoginFailed{"Credenciais"}, "Conferindo…"},
    };
    start();
    for (const auto& c : cases) {
        app->modal = c.open;
        post(c.event);
        frame();
        ASSERT_TRUE(app->modal);
        // The dialog type differs from row to row, so the message is read through a visitor; the
        // requires check lets it compile for alternatives without a message line.
        std::visit(
            [&](const auto& d) {
                if constexpr (requires { d.message; }) {
                    EXPECT_EQ(d.message, c.expected);
                }
            },
            *app->modal);
        app->modal.reset();
        // The same failure once more, with no dialog open: it must neither open one nor turn into
        // a status message.
        post(c.event);
        frame();
        EXPECT_FALSE(app->modal);
        EXPECT_FALSE(app->status_message);
    }
}

TEST_F(PortalEventsTest, AConfirmedPasswordSignsOut) {
    store_tokens(std::nullopt, "tok-1");
    start();
    post(P::ManagerRestored{ana(), "tok-1", 0});
    frame();
    (void)calls();
    app->modal = app::dialog::ManagerLogout{"senha", "Conferindo…"};
    // The portal has confirmed the password, and only now does the sign-out take place. The token
    // is still needed for the "logout tok-1" request, yet must be gone from the settings
    // afterwards.
    post(P::ManagerPasswordVerified{});
    frame();
    EXPECT_FALSE(app->modal);
    EXPECT_FALSE(app->manager);
    EXPECT_EQ(app->tab, AppTab::Home);
    EXPECT_EQ(app->portal_generation, 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"logout tok-1"}));
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->text, app::portal_text::signed_out);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Success);
    EXPECT_FALSE(portal_manager_token(load_settings()));
}

TEST_F(PortalEventsTest, TheStatusReplySetsTheEnrolmentAndItsPolicy) {
    start();
    // No agent token is stored here, so the enrolment comes from the reply alone, together with
    // the company and the close policy.
    post(P::DeviceStatus{DeviceStatusReply{ClosePolicy{true}, "Acme"}});
    frame();
    EXPECT_TRUE(app->enrolled);
    EXPECT_EQ(app->company, "Acme");
    EXPECT_TRUE(app->close_password_required);
}

TEST_F(PortalEventsTest, AnUnknownDeviceUnlinksOnlyWhenEnrolled) {
    start();
    post(P::DeviceStatus{std::nullopt});
    frame();
    EXPECT_FALSE(app->status_message);
    EXPECT_TRUE(forget_commands().empty());

    // The token is stored after start(), which is too late for the app to pick it up, so the
    // enrolment is set by hand.
    store_tokens("agente-1", std::nullopt);
    app->enrolled = true;
    app->company = "Acme";
    post(P::DeviceStatus{std::nullopt});
    frame();
    EXPECT_FALSE(app->enrolled);
    EXPECT_EQ(app->company, "");
    EXPECT_FALSE(portal_agent_token(load_settings()));
    // Clearing the settings is not enough: the host is told as well, with exactly one command, to
    // forget its agent token.
    EXPECT_EQ(forget_commands(), std::vector<bool>{true});
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->text, app::portal_text::removed_by_portal);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Info);
}

// Without the agent token the portal's close policy cannot be checked any more; a flag left set
// would refuse every close password, and the user could not quit.
TEST_F(PortalEventsTest, AnUnlinkDropsThePortalsClosePolicy) {
    store_tokens("agente-1", std::nullopt);
    start();
    post(P::DeviceStatus{DeviceStatusReply{ClosePolicy{true}, "Acme"}});
    frame();
    // Makes sure the policy is in force first; otherwise the checks after the unlink would pass
    // without showing that anything was dropped.
    ASSERT_TRUE(app::close_needs_password(*app, app->close_password_required));

    app->modal = app::dialog::Unenrol{"a@b", "x", "Conferindo…"};
    post(P::Unenrolled{});
    frame();
    EXPECT_FALSE(app->modal);
    EXPECT_FALSE(app->close_password_required);
    EXPECT_FALSE(app::close_needs_password(*app, app->close_password_required));
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->text, app::portal_text::unlinked);
}

TEST_F(PortalEventsTest, NoFleetRequestWithoutAManagerToken) {
    start();
    app::refresh_fleet(*app);
    EXPECT_TRUE(calls().empty());
    // The time of the last refresh stays unset too, so a call that sent nothing is not taken for a
    // refresh.
    EXPECT_FALSE(app->last_fleet_refresh);
}

}  // namespace
}  // namespace corvane::testing
