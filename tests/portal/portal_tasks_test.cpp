// The portal tasks against the local portal: the events they post, the requests they make.

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "portal/device_endpoints.hpp"
#include "portal/fleet.hpp"
#include "portal/manager_account.hpp"
#include "portal/signal_endpoint.hpp"
#include "portal_test.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Expected wherever no reply came back at all, be it from a dropped connection or a dead address.
constexpr const char* unreachable = "Não foi possível falar com o portal do gestor.";

// A base address on which nothing listens: a port taken from the portal that is gone.
std::string dead_base() {
    std::string base;
    {
        // The inner scope ends the process before the address is returned, so the port is real but
        // closed by the time a test uses it.
        PortalServiceProcess gone;
        base = gone.base_url();
    }
    return base;
}

class PortalTasksTest : public PortalTest {
protected:
    // A manager token from a real sign-in.
    std::string sign_in() {
        // A probe of its own keeps the sign-in's event and repaint out of the fixture's probe,
        // whose counts the tests check. The request itself does stay in the portal's record, as
        // entry 0 when this is called first.
        EventProbe events;
        portal_login_task(fixture_manager_email, fixture_manager_password, "install", events.sink(), 0);
        auto list = events.take();
        // An empty token stands for a failed sign-in.
        if (list.size() != 1) return {};
        return event_as<PortalEvent::ManagerRestored>(list[0]).token;
    }
};

}  // namespace

TEST_F(PortalTasksTest, SignInPostsTheManagerOrTheFailureText) {
    // On a 401 the sign-in shows its fixed text and ignores the portal's, while other statuses
    // show the portal's error if there is one. Columns count bytes of the compact reply: the 11
    // bytes of {"manager": plus null end at 15, and the object without a token closes at 36.
    struct Case {
        const char* what;
        Json script;  // null: the portal's own answer
        std::string password;
        std::string failure;  // empty: signed in
    } cases[] = {
        {"right password", nullptr, fixture_manager_password, ""},
        {"wrong password", nullptr, "errada", "E-mail ou senha incorretos."},
        {"401 with its own text", {{"status", 401}, {"json", {{"error", "Bloqueado"}}}}, "x", "E-mail ou senha incorretos."},
        {"500 with an error", {{"status", 500}, {"json", {{"error", "Manutenção"}}}}, "x", "Manutenção"},
        {"502 with HTML", {{"status", 502}, {"body", "<html>502</html>"}, {"contentType", "text/html"}}, "x",
         "O portal respondeu com erro 502."},
        {"no token", {{"json", {{"manager", {{"name", "N"}, {"email", "e"}}}}}}, "x",
         "Failed to read JSON: missing field `token` at line 1 column 36"},
        {"manager null", {{"json", {{"manager", nullptr}, {"token", "t"}}}}, "x",
         "Failed to read JSON: invalid type: null, expected struct Manager at line 1 column 15"},
        {"connection dropped", {{"drop", true}}, "x", unreachable},
    };
    for (const auto& c : cases) {
        // Cases without a script leave the queue empty, so the portal's own login decides and the
        // password in the case matters.
        if (!c.script.is_null()) portal.script("/app/login", Json::array({c.script}));
        EventProbe events;
        portal_login_task(fixture_manager_email, c.password, "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", events.sink(), 7);
        const auto list = events.take();
        ASSERT_EQ(list.size(), 1u) << c.what;
        // Exactly one repaint per sign-in, whether it succeeded or not, so the interface redraws
        // in both cases.
        EXPECT_EQ(events.repaints(), 1) << c.what;
        if (c.failure.empty()) {
            const auto& restored = event_as<PortalEvent::ManagerRestored>(list[0]);
            EXPECT_EQ(restored.manager.name, "Gestora Exemplo");
            EXPECT_EQ(restored.manager.company, "Empresa Exemplo");
            EXPECT_EQ(restored.manager.email, fixture_manager_email);
            EXPECT_FALSE(restored.token.empty());
            // The 7 passed in comes back unchanged; the task does not interpret it, it lets the
            // receiver tell which session the event belongs to.
            EXPECT_EQ(restored.session_counter, 7u);
        } else {
            EXPECT_EQ(event_as<PortalEvent::LoginFailed>(list[0]).text, c.failure) << c.what;
        }
    }
    // Request 0 belongs to the first case, the right password. The keys arrive sorted: email,
    // installId, password.
    const auto first = portal.requests().at(0);
    EXPECT_EQ(first.at("body"), R"({"email":"gestor@exemplo.com.br","installId":"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",)"
                                R"("password":"senha123"})");

    use_base(dead_base());
    portal_login_task("e", "p", "i", probe.sink(), 0);
    const auto list = probe.take();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(event_as<PortalEvent::LoginFailed>(list[0]).text, unreachable);
}

TEST_F(PortalTasksTest, ASignInThatEndsAfterASignOutIsDiscarded) {
    ManagerSessionCounter counter;
    portal.script("/app/login", Json::array({{{"hold", true}, {"json", {{"manager", {{"name", "N"}, {"email", "e"}}}, {"token", "t"}}}}}));
    // The counter is read while the lambda is being created, on this thread. Read inside the task,
    // it could already include the sign-out, and the late event would look current.
    std::thread sign_in([&, started = counter.value()] { portal_login_task("e", "p", "i", probe.sink(), started); });
    // The request has to be under way before the counter moves; otherwise the sign-out would not
    // fall in the middle of the sign-in.
    portal.wait_request("/app/login");
    counter.advance();  // the sign-out
    portal.release();
    // Joining first guarantees that the event has been posted before the probe is emptied.
    sign_in.join();
    const auto list = probe.take();
    ASSERT_EQ(list.size(), 1u);
    // The event is still posted after the sign-out. Discarding it is the receiver's part, done by
    // comparing the counter it carries with the present one.
    EXPECT_FALSE(counter.is_current(event_as<PortalEvent::ManagerRestored>(list[0]).session_counter));
}

TEST_F(PortalTasksTest, RestoreSignsInThenLoadsTheFleet) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    portal_restore_session_task(token, probe.sink(), 3);
    const auto list = probe.take();
    // The manager comes first and the fleet second, so a receiver knows whose fleet it gets.
    ASSERT_EQ(list.size(), 2u);
    const auto& restored = event_as<PortalEvent::ManagerRestored>(list[0]);
    EXPECT_EQ(restored.manager.email, fixture_manager_email);
    EXPECT_EQ(restored.token, token);
    EXPECT_EQ(restored.session_counter, 3u);
    const auto& loaded = event_as<PortalEvent::FleetLoaded>(list[1]);
    EXPECT_EQ(loaded.session_counter, 3u);
    EXPECT_EQ(loaded.fleet.summary.total, 3);
    EXPECT_EQ(loaded.fleet.summary.online, 1);
    EXPECT_EQ(loaded.fleet.summary.offline, 2);
    EXPECT_EQ(loaded.fleet.summary.groups, 2);
    EXPECT_EQ(loaded.fleet.summary.alerts, 1);
    ASSERT_EQ(loaded.fleet.groups.size(), 2u);
    EXPECT_EQ(loaded.fleet.groups[0].name, "Financeiro");
    EXPECT_EQ(loaded.fleet.groups[0].device_count, 1);
    ASSERT_EQ(loaded.fleet.devices.size(), 3u);
    EXPECT_EQ(loaded.fleet.devices[0].code, "123456789");
    EXPECT_EQ(loaded.fleet.devices[0].group_name, "Financeiro");
    // A device without a code is kept in the list, with the field empty.
    EXPECT_EQ(loaded.fleet.devices[2].code, std::nullopt);
    // Two events but a single repaint: the redraw is asked for once per task, not once per event.
    EXPECT_EQ(probe.repaints(), 1);
    // Counting from 1 skips the login made by sign_in(). The requests go out one after another in
    // this order, so at(3) below is "/devices", and the cookie is still sent on the last of them.
    EXPECT_EQ(portal.targets(1), (std::vector<std::string>{"/auth/me", "/summary", "/groups", "/devices"}));
    EXPECT_EQ(recorded_header(portal.requests(1).at(3), "Cookie"), "corvne_portal=" + token);
}

TEST_F(PortalTasksTest, RestorePostsNothingWithoutAManager) {
    // Four ways to have no manager: a refused session, a reply without the field, a null manager
    // and JSON that breaks off.
    const Json scripts[] = {
        {{"status", 401}, {"json", {{"error", "Sessão expirada."}}}},
        {{"json", Json::object()}},
        {{"json", {{"manager", nullptr}}}},
        {{"body", "{"}},
    };
    for (const auto& script : scripts) {
        portal.script("/auth/me", Json::array({script}));
        EventProbe events;
        portal_restore_session_task("m-1", events.sink(), 0);
        // Not even a failure event: a session that cannot be restored leaves the interface as it
        // was, apart from the repaint.
        EXPECT_TRUE(events.take().empty()) << script.dump();
        EXPECT_EQ(events.repaints(), 1);
    }
    // One request per script, so none of the four went on to ask for the fleet.
    EXPECT_EQ(portal.targets(), std::vector<std::string>(4, "/auth/me"));
}

TEST_F(PortalTasksTest, RestoreWhoseFleetFailsPostsBoth) {
    const std::string token = sign_in();
    portal.script("/groups", Json::array({{{"status", 500}}}));
    portal_restore_session_task(token, probe.sink(), 0);
    const auto list = probe.take();
    ASSERT_EQ(list.size(), 2u);
    // The restored manager stands even though "/groups" failed; the fleet's failure is reported
    // beside it and does not undo the sign-in.
    event_as<PortalEvent::ManagerRestored>(list[0]);
    EXPECT_EQ(event_as<PortalEvent::FleetFailed>(list[1]).text, "O portal respondeu com erro 500.");
}

TEST_F(PortalTasksTest, FleetFailuresEndTheFetchAtTheirStep) {
    const std::string token = sign_in();
    const Json device = {{"device_id", "d"}, {"name", "n"}};
    // The columns give where reading stopped. In the overflow case {"total": takes 9 bytes and the
    // 19 digits end at 28; the number is one above the largest signed 64-bit value. In the
    // trailing text the object ends at 11, a space follows, and the "o" is at 13.
    struct Case {
        const char* what;
        std::string path;
        Json reply;
        std::string text;
        // The paths expected on the wire, ending with the one that fails: summary, groups and
        // devices are fetched in turn, and a failure stops the rest.
        std::vector<std::string> requested;
    } cases[] = {
        {"summary 401", "/summary", {{"status", 401}, {"json", {{"error", "x"}}}}, "E-mail ou senha incorretos.", {"/summary"}},
        {"groups missing", "/groups", {{"json", Json::object()}},
         "Failed to read JSON: missing field `groups` at line 1 column 2", {"/summary", "/groups"}},
        {"online boolean", "/devices", {{"json", {{"devices", {{{"device_id", "d"}, {"name", "n"}, {"online", true}}}}}}},
         "Failed to read JSON: invalid type: boolean `true`, expected i64 at line 1 column 53",
         {"/summary", "/groups", "/devices"}},
        {"counter overflow", "/summary", {{"body", R"({"total":9223372036854775808})"}},
         "Failed to read JSON: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28",
         {"/summary"}},
        {"devices 503", "/devices", {{"status", 503}, {"json", {{"error", "Fora do ar"}}}}, "Fora do ar",
         {"/summary", "/groups", "/devices"}},
        {"trailing text", "/summary", {{"body", R"({"total":1} ok)"}},
         "Failed to read JSON: trailing characters at line 1 column 13", {"/summary"}},
    };
    for (const auto& c : cases) {
        // The record grows across the cases, so each one compares just what was requested after
        // this point.
        const std::size_t before = portal.requests().size();
        portal.script(c.path, Json::array({c.reply}));
        EventProbe events;
        portal_refresh_summary_task(token, events.sink(), 5);
        const auto list = events.take();
        // One failure event and no partial fleet, even when summary and groups had already been
        // read.
        ASSERT_EQ(list.size(), 1u) << c.what;
        const auto& failed = event_as<PortalEvent::FleetFailed>(list[0]);
        EXPECT_EQ(failed.text, c.text) << c.what;
        EXPECT_EQ(failed.session_counter, 5u);
        EXPECT_EQ(portal.targets(before), c.requested) << c.what;
        EXPECT_EQ(events.repaints(), 1);
    }
}

TEST_F(PortalTasksTest, FleetRecordsInEitherForm) {
    const std::string token = sign_in();
    // A record may also come as an array, its values taken by position: 3 is the total and 1 the
    // offline count. Fields past the end of the array, such as alerts, become 0.
    portal.script("/summary", Json::array({{{"json", {3, 2, 1}}}}));
    // Groups in array form too, the second without its device count and with the same id as the
    // first.
    portal.script("/groups", Json::array({{{"json", {{"groups", {{"g", "G", 2}, {"g", "G again"}}}}}}}));
    // Here the device is an object with a null code, and the reply has an extra field "more" with
    // nested content that the reader must skip.
    portal.script("/devices",
                  Json::array({{{"json", {{"devices", {{{"device_id", "d"}, {"name", "n"}, {"online", 2}, {"code", nullptr}}}},
                                          {"more", {{"nested", {1, 2}}}}}}}}));
    auto fleet = fetch_fleet(token);
    ASSERT_TRUE(fleet) << fleet.error();
    EXPECT_EQ(fleet->summary.total, 3);
    EXPECT_EQ(fleet->summary.offline, 1);
    EXPECT_EQ(fleet->summary.alerts, 0);
    ASSERT_EQ(fleet->groups.size(), 2u);  // a repeated id stays, in order
    EXPECT_EQ(fleet->groups[1].name, "G again");
    ASSERT_EQ(fleet->devices.size(), 1u);
    // The online field is a number and is kept as sent, not reduced to 0 or 1.
    EXPECT_EQ(fleet->devices[0].online, 2);
    EXPECT_EQ(fleet->devices[0].group_id, std::nullopt);
}

TEST_F(PortalTasksTest, SignOutAndItsPasswordCheck) {
    const std::string token = sign_in();
    // Unlike the sign-in, this check shows the portal's own text on a 401, provided it is a
    // string; with no error, or a number such as 3, the fixed "Senha incorreta." is used. A 204
    // without a body counts as verified.
    struct Case {
        Json script;
        std::string password;
        bool verified;
        std::string text;
    } cases[] = {
        {nullptr, fixture_manager_password, true, ""},
        {nullptr, "errada", false, "Senha incorreta."},
        {{{"status", 401}, {"json", {{"error", "Senha do gestor errada."}}}}, "x", false, "Senha do gestor errada."},
        {{{"status", 401}}, "x", false, "Senha incorreta."},
        {{{"status", 401}, {"json", {{"error", 3}}}}, "x", false, "Senha incorreta."},
        {{{"status", 204}}, "x", true, ""},
        {{{"status", 500}}, "x", false, "O portal respondeu com erro 500."},
    };
    for (const auto& c : cases) {
        if (!c.script.is_null()) portal.script("/auth/verify", Json::array({c.script}));
        EventProbe events;
        verify_manager_password(token, c.password, events.sink());
        const auto list = events.take();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(events.repaints(), 1);
        if (c.verified) {
            event_as<PortalEvent::ManagerPasswordVerified>(list[0]);
        } else {
            EXPECT_EQ(event_as<PortalEvent::ManagerPasswordRejected>(list[0]).text, c.text);
        }
    }

    portal_logout_task(token);
    // Restoring with the token just signed out shows the effect of the logout, which posts no
    // event itself.
    portal_restore_session_task(token, probe.sink(), 0);
    EXPECT_TRUE(probe.take().empty());  // the portal forgot the session
    const auto requests = portal.requests();
    // The last two requests are the logout and the restore's "/auth/me", so the logout is second
    // from the end.
    const auto& logout = requests.at(requests.size() - 2);
    EXPECT_EQ(logout.at("target"), "/auth/logout");
    EXPECT_EQ(recorded_header(logout, "Cookie"), "corvne_portal=" + token);

    use_base(dead_base());
    verify_manager_password(token, "x", probe.sink());
    const auto list = probe.take();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(event_as<PortalEvent::ManagerPasswordRejected>(list[0]).text, unreachable);
    portal_logout_task(token);  // nothing to see, nothing breaks
}

TEST_F(PortalTasksTest, DeviceStatusReplyNotFoundOrSilence) {
    // A 404 is reported as a status without a reply, while other failures stay silent so that a
    // passing fault is not taken for an unlink. A successful answer that cannot be read gives the
    // defaults: with a null company even the "required": true beside it is lost.
    struct Case {
        const char* what;
        Json script;  // null: the portal's own answer
        std::string token;
        int events;  // -1: DeviceStatus without a reply
        bool required;
        std::string company;
    } cases[] = {
        {"enrolled", nullptr, fixture_agent_token, 1, false, "Empresa Exemplo"},
        {"policy and company", {{"json", {{"close", {{"required", true}}}, {"company", "Acme"}}}}, fixture_agent_token, 1,
         true, "Acme"},
        {"empty object", {{"json", Json::object()}}, fixture_agent_token, 1, false, ""},
        {"company null", {{"json", {{"close", {{"required", true}}}, {"company", nullptr}}}}, fixture_agent_token, 1,
         false, ""},
        {"required a string", {{"json", {{"close", {{"required", "sim"}}}}}}, fixture_agent_token, 1, false, ""},
        {"not JSON", {{"body", "<html></html>"}}, fixture_agent_token, 1, false, ""},
        {"404", {{"status", 404}}, fixture_agent_token, -1, false, ""},
        {"unknown token", nullptr, "agt-nada", 0, false, ""},
        {"401", {{"status", 401}}, fixture_agent_token, 0, false, ""},
        {"500", {{"status", 500}}, fixture_agent_token, 0, false, ""},
        {"dropped", {{"drop", true}}, fixture_agent_token, 0, false, ""},
    };
    for (const auto& c : cases) {
        if (!c.script.is_null()) portal.script("/device/status", Json::array({c.script}));
        EventProbe events;
        fetch_device_status(c.token, events.sink());
        const auto list = events.take();
        if (c.events == 0) {
            EXPECT_TRUE(list.empty()) << c.what;
            // Silence includes the redraw: unlike the sign-in and fleet tasks, this one asks for
            // no repaint when it has nothing to post.
            EXPECT_EQ(events.repaints(), 0) << c.what;
            continue;
        }
        ASSERT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(events.repaints(), 1);
        const auto& status = event_as<PortalEvent::DeviceStatus>(list[0]);
        // Compares against 1, so the -1 of the 404 case demands an event whose reply is empty.
        ASSERT_EQ(status.reply.has_value(), c.events == 1) << c.what;
        if (status.reply) {
            EXPECT_EQ(status.reply->close.required, c.required) << c.what;
            EXPECT_EQ(status.reply->company, c.company) << c.what;
        }
    }
    // Request 0 is the "enrolled" case; the device identifies itself with a bearer token, not with
    // the manager's cookie.
    EXPECT_EQ(recorded_header(portal.requests().at(0), "Authorization"), std::string("Bearer ") + fixture_agent_token);
}

TEST_F(PortalTasksTest, ClosePasswordAcceptedOnlyBelow400) {
    // The status alone decides: a 204 accepts even the password "x", while a 500 or a dropped
    // connection rejects the right one. Without an answer from the portal the password therefore
    // does not pass.
    struct Case {
        Json script;
        std::string password;
        bool accepted;
    } cases[] = {
        {nullptr, "fechar123", true},
        {nullptr, "errada", false},
        {{{"status", 204}}, "x", true},
        {{{"status", 500}}, "fechar123", false},
        {{{"drop", true}}, "fechar123", false},
    };
    for (const auto& c : cases) {
        if (!c.script.is_null()) portal.script("/device/close-verify", Json::array({c.script}));
        // The result is returned directly and no event is posted, so the caller waits for the
        // answer.
        EXPECT_EQ(verify_close_password(fixture_agent_token, c.password), c.accepted) << c.script.dump();
    }
    EXPECT_EQ(portal.requests().at(0).at("body"), R"({"password":"fechar123"})");
}

TEST_F(PortalTasksTest, UnlinkTextsAndTheUnlinkItself) {
    // The portal's text is used whenever error is a string, even an empty one, which then gives an
    // empty message. A number or an HTML page falls back to the fixed text on a 401 and to the
    // status text otherwise; a field named message is not looked at.
    struct Case {
        Json script;
        std::string text;
    } cases[] = {
        {{{"status", 403}, {"json", {{"error", "Sem permissão."}}}}, "Sem permissão."},
        {{{"status", 401}, {"body", "<html>401</html>"}}, "E-mail ou senha do gestor incorretos."},
        {{{"status", 401}, {"json", {{"error", 401}}}}, "E-mail ou senha do gestor incorretos."},
        {{{"status", 401}, {"json", {{"error", ""}}}}, ""},
        {{{"status", 500}, {"json", {{"message", "x"}}}}, "O portal respondeu com erro 500."},
        {nullptr, "E-mail ou senha do gestor incorretos."},  // the portal's own answer to a wrong password
    };
    for (const auto& c : cases) {
        if (!c.script.is_null()) portal.script("/device/unenroll", Json::array({c.script}));
        EventProbe events;
        // The password is wrong in every case, so the last one, which has no script, is refused by
        // the portal itself and the device stays enrolled for the unlink below.
        unenroll_device(fixture_manager_email, "errada", fixture_agent_token, events.sink());
        const auto list = events.take();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(event_as<PortalEvent::UnenrollFailed>(list[0]).text, c.text);
        EXPECT_EQ(events.repaints(), 1);
    }
    EXPECT_EQ(portal.requests().at(0).at("body"), R"({"email":"gestor@exemplo.com.br","password":"errada"})");

    // With the right password the unlink goes through. Both calls post to the same probe, so their
    // events can be checked in order.
    unenroll_device(fixture_manager_email, fixture_manager_password, fixture_agent_token, probe.sink());
    fetch_device_status(fixture_agent_token, probe.sink());
    const auto list = probe.take();
    ASSERT_EQ(list.size(), 2u);
    event_as<PortalEvent::Unenrolled>(list[0]);
    EXPECT_FALSE(event_as<PortalEvent::DeviceStatus>(list[1]).reply);  // 404 from now on

    use_base(dead_base());
    unenroll_device("e", "p", fixture_agent_token, probe.sink());
    const auto failed = probe.take();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(event_as<PortalEvent::UnenrollFailed>(failed[0]).text, unreachable);
}

TEST_F(PortalTasksTest, TheEventIsDroppedWhenTheInterfaceIsGoneButTheRepaintComes) {
    // From here on the sink has nobody to deliver to, as when the window closes during a request;
    // the task must still run to its end.
    probe.drop_receiver();
    portal_login_task("e", "p", "i", probe.sink(), 0);
    EXPECT_EQ(probe.repaints(), 1);
}

TEST_F(PortalTasksTest, SignalEndpointLookup) {
    struct Case {
        Json script;
        std::optional<std::string> endpoint;
    } cases[] = {
        {{{"json", {{"signal", "wss://sinal.exemplo/signal"}, {"region", "sa"}}}}, "wss://sinal.exemplo/signal"},
        {{{"json", {{"signal", "ws://127.0.0.1:8765/signal"}}}}, "ws://127.0.0.1:8765/signal"},
        {{{"json", {{"signal", "https://sinal.exemplo"}}}}, std::nullopt},
        {{{"json", {{"signal", "WSS://sinal.exemplo"}}}}, std::nullopt},
        {{{"body", R"({"signal":"ws://a","signal":"ws://b"})"}}, std::nullopt},
        {{{"status", 500}, {"json", {{"signal", "ws://a"}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        portal.script("/cluster", Json::array({c.script}));
        // Every failure looks the same to the caller, an empty result without a reason.
        EXPECT_EQ(lookup_signal_endpoint("a b"), c.endpoint) << c.script.dump();
    }
    // The device id is percent-encoded into the query: the space in "a b" becomes %20, not a plus
    // sign.
    EXPECT_EQ(portal.targets().at(0), "/cluster?deviceId=a%20b");
}
