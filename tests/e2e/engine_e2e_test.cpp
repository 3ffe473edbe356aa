// Two engine drivers with their own data folders and one local signalling service, all on loopback.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "core/uuid.hpp"
#include "driver_process.hpp"
#include "engine/guest_connect_task.hpp"
#include "engine/host_task.hpp"
#include "settings/password_records.hpp"
#include "support/lonely_fifo.hpp"
#include "support/temp_dir.hpp"
#include "transport/signal_service_process.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Used on both sides of the password test: the host's settings get a record made from it, and the
// guest sends the password itself.
const std::string manager_password = "senha-do-gestor-2024";

// Each data folder gets its own device, as two installations would have.
void seed_settings(const std::filesystem::path& data, bool permanent_access) {
    Settings settings;
    settings["deviceId"] = Uuid::random().to_string();
    if (permanent_access) {
        auto record = make_password_record(manager_password);
        ASSERT_TRUE(record.ok());
        set_unattended_record(settings, *record, std::chrono::system_clock::now());
    }
    std::filesystem::create_directories(data / "Corvane");
    std::ofstream(data / "Corvane" / "settings.json") << Json(settings).dump();
}

// Looks at "text" on the line itself, where GuestStatus and Notice lines carry it. The view is
// copied into a string so that the match owns its text.
auto text_is(std::string_view text) {
    return [text = std::string(text)](const Json& line) { return line.value("text", "") == text; };
}

// Holds one signalling service and two drivers for each test. Members are destroyed in reverse
// order, so the drivers leave first, while their data folders and the service still exist. Keep
// the service and folders declared above the drivers.
class EngineEndToEnd : public ::testing::Test {
protected:
    // Called by the tests rather than from SetUp, because one test needs a password record and
    // another prepares the host's folder itself. The settings are written before the drivers are
    // launched on them.
    void start(bool permanent_access = false) {
        seed_settings(host_dir.path(), permanent_access);
        seed_settings(guest_dir.path(), false);
        // Sessions run ICE: on loopback addresses only, inside the test's private network namespace.
        host.emplace(host_dir.path(), "Recepção", service.url(), std::vector<std::string>{"--ice-address", "127.0.0.2"});
        guest.emplace(guest_dir.path(), "Suporte", service.url(), std::vector<std::string>{"--ice-address", "127.0.0.1"});
        // The code is awaited before the presence line, since a wait discards what it passes over
        // to the history.
        access_code = host->wait_for("AccessCodeChanged").value("code", "");
        support_id = host->wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }).value("code", "");
        ASSERT_EQ(support_id.size(), 9u);
    }

    // Merges the credentials into the command: {"accessCode": "X"} gives an object with "command",
    // "code" and "accessCode". It does not wait for any reply.
    void connect(const Json& extra) {
        Json command = {{"command", "connect"}, {"code", support_id}};
        command.update(extra);
        guest->send(command);
    }

    // Takes the next unread request, so a later call does not return one that was already handled.
    // The label must not be empty, as it is what tells the host who is asking.
    Json consent_request() {
        Json request = host->wait_for("IncomingRequest");
        EXPECT_EQ(request.value("peerLabel", "").empty(), false);
        return request;
    }

    SignalServiceProcess service;
    TempDir host_dir;
    TempDir guest_dir;
    std::optional<DriverProcess> host;
    std::optional<DriverProcess> guest;
    std::string access_code;
    std::string support_id;
};

TEST_F(EngineEndToEnd, RightCodeAndConsentStartTheSessionOnBothSides) {
    start();
    // Typed as a person might: "ABC234" becomes "abc 234". The session starting shows that neither
    // the space nor the case matters.
    std::string typed = access_code.substr(0, 3) + " " + access_code.substr(3);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    connect({{"accessCode", typed}});
    guest->wait_for("GuestStatus", text_is(guest_text::waiting));
    Json request = consent_request();
    // A mix of granted and refused permissions, so a side that ignored the host's choice would
    // report a different set.
    Json granted = {{"control", true}, {"audio", false}, {"clipboard", true}, {"files", false}};
    host->send({{"command", "decide"}, {"requestId", request["requestId"]}, {"accept", true}, {"permissions", granted}});

    Json on_host = host->wait_for("SessionStarted");
    Json on_guest = guest->wait_for("SessionStarted");
    EXPECT_EQ(on_host["role"], "Host");
    EXPECT_EQ(on_guest["role"], "Guest");
    EXPECT_EQ(on_host["sessionId"], on_guest["sessionId"]);
    EXPECT_EQ(on_host["permissions"], granted);
    EXPECT_EQ(on_guest["permissions"], granted);
    EXPECT_EQ(on_guest["peerName"], "Recepção");
    EXPECT_EQ(on_host["unattended"], false);
    EXPECT_EQ(on_guest["unattended"], false);

    guest->send({{"command", "endSession"}});
    // On each side the session's end and its parent's reaction come from two tasks, in either order.
    guest->wait_for("SessionEnded", [](const Json& l) { return l["reason"] == "Sessão encerrada por você."; });
    guest->seen_or_wait_for("GuestFinished");
    host->wait_for("SessionEnded", [](const Json& l) { return l["reason"] == "Sessão encerrada."; });
    // The code read in start() is still in the host's history, so without this comparison the call
    // would return that old line at once. The match requires a new code after the session.
    host->seen_or_wait_for("AccessCodeChanged", [&](const Json& l) { return l.value("code", "") != access_code; });
}

// Three attempts run on the same pair of drivers. Each waits for GuestFinished before the next
// begins, so a late status cannot be taken for the next attempt's.
TEST_F(EngineEndToEnd, WrongCodeRefusalAndOfflineHostAreReported) {
    start();
    connect({{"accessCode", "ZZZZZZ"}});
    guest->wait_for("GuestStatus", text_is(guest_text::wrong_code));
    guest->wait_for("GuestFinished");
    host->wait_for("Notice", text_is(host_text::wrong_code));

    // The code from start() still brings a request to the host, so the wrong attempt before it did
    // not replace it.
    connect({{"accessCode", access_code}});
    Json request = consent_request();
    host->send({{"command", "decide"}, {"requestId", request["requestId"]}, {"accept", false}});
    guest->wait_for("GuestStatus", text_is(guest_text::user_refused));
    guest->wait_for("GuestFinished");

    // No driver in this test has this id. The guest is expected to show the same text as for a
    // refusal, so the two cases look alike to it.
    guest->send({{"command", "connect"}, {"code", "100000000"}, {"accessCode", access_code}});
    guest->wait_for("GuestStatus", text_is(guest_text::user_refused));
    guest->wait_for("GuestFinished");
}

TEST_F(EngineEndToEnd, CancelWhileWaitingForConsentThenANewAttemptAtOnce) {
    start();
    connect({{"accessCode", access_code}});
    // Kept because this request stays in the host's history: its id is what tells the second
    // request from the first below.
    const Json first = consent_request();
    // The new attempt is not cancelled when the old one finishes after it started.
    Json reconnect = {{"command", "connect"}, {"code", support_id}, {"accessCode", access_code}};
    // Both commands go out in one write, so the connect follows the cancel with no pause in which
    // the first attempt could finish.
    guest->send_lines(write_json(Json{{"command", "cancel"}}) + "\n" + write_json(reconnect));
    Json cancelled = guest->wait_for("GuestStatus", text_is(guest_text::cancelled));
    EXPECT_EQ(cancelled["level"], "Info");
    guest->wait_for("GuestFinished");

    // The new attempt comes on a connection of its own, so its request may reach the host before the
    // service's end of the old one (then the old one is refused as replaced), or after it (then the
    // host hears the old one was refused).
    Json request = host->seen_or_wait_for(
        "IncomingRequest", [&](const Json& l) { return l.value("requestId", "") != first.value("requestId", ""); });
    EXPECT_FALSE(request.value("peerLabel", "").empty());
    host->send({{"command", "decide"}, {"requestId", request["requestId"]}, {"accept", true}});
    guest->wait_for("SessionStarted");
    host->seen_or_wait_for("SessionStarted");
    const auto& seen = guest->history();
    // Exactly one cancelled status up to the session's start: the first attempt's. A second would
    // mean that the cancel had also hit the new attempt.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), text_is(guest_text::cancelled)), 1);
}

TEST_F(EngineEndToEnd, EveryBadCommandLineIsReportedAndTheDriverGoesOn) {
    start();
    const std::string bad[] = {
        R"(não é JSON)",
        R"([1, 2])",
        R"({"command": "connect", "code": 897774771})",
        R"({"command": "decide", "requestId": "0f8fad5b-d9cb-469f-a165-70867728950e", "accept": "yes"})",
        R"({"command": "decide", "requestId": "0f8fad5b-d9cb-469f-a165-70867728950e", "accept": true, "permissions": {"control": 1}})",
        R"({"command": "probe", "code": "1", "code": "2"})",
        R"({"command": "enroll"})",
        R"({"command": "voar"})",
        R"({"command": "sendFile", "path": "/tmp/a.txt\u0000.exe"})",
        R"({"command": "decideFile", "id": "x", "path": "/tmp/b\u0000"})",
        R"({"command": "saveFrame", "path": "\u0000/tmp/tela.ppm"})",
        R"({"comando": "quit"})",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        guest->send_lines(line);
        // One complaint is taken for each line sent, which keeps the two in step: a line that drew
        // none fails here under its own trace.
        std::string complaint = guest->next_complaint();
        EXPECT_NE(complaint.find("linha inválida"), std::string::npos) << complaint;
        // The complaint must quote the line exactly as sent, escapes included, so that whoever
        // wrote it can find it.
        EXPECT_NE(complaint.find(line), std::string::npos) << complaint;
    }
    // A valid command still gets its answer, so the bad lines did not end or block the driver's
    // reading.
    guest->send({{"command", "probe"}, {"code", support_id}});
    EXPECT_EQ(guest->wait_for("DeviceStatus")["online"], true);
}

// Opening a FIFO for reading blocks until a process opens it for writing, so a driver that simply
// opened its settings would hang. The access code arriving within the wait's limit shows that the
// start got past it.
TEST_F(EngineEndToEnd, AFifoInPlaceOfTheSettingsFileDoesNotHoldUpTheStart) {
    const auto folder = host_dir.path() / "Corvane";
    std::filesystem::create_directories(folder);
    const LonelyFifo fifo(folder / "settings.json");
    // Launched directly instead of through start(), whose seeding would open the FIFO for writing
    // in the test itself. No guest is needed.
    host.emplace(host_dir.path(), "Recepção", service.url(), std::vector<std::string>{"--ice-address", "127.0.0.2"});
    EXPECT_EQ(host->wait_for("AccessCodeChanged").value("code", "").size(), 6u);
    host->wait_for("HostPresence", [](const Json& l) { return l.contains("code"); });
    // Set aside as a bad file when the device's id was stored.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "settings.json"));
}

// The guest sends the password in place of an access code, and nobody answers on the host, so the
// session can start only without a decision.
TEST_F(EngineEndToEnd, ManagerPasswordAdmitsControlOnlyWithoutConsent) {
    start(true);
    connect({{"managerPassword", manager_password}});
    guest->wait_for("GuestStatus", text_is(guest_text::waiting_manager));
    Json on_host = host->wait_for("SessionStarted");
    Json on_guest = guest->wait_for("SessionStarted");
    // No "decide" command was sent, so this set comes from the host itself: control, and nothing
    // that would need a person's consent.
    Json control_only = {{"control", true}, {"audio", false}, {"clipboard", false}, {"files", false}};
    EXPECT_EQ(on_host["permissions"], control_only);
    EXPECT_EQ(on_host["unattended"], true);
    EXPECT_EQ(on_guest["unattended"], true);
    // wait_for records each line it passes over, so a request printed before the session started
    // would be found here.
    for (const auto& line : host->history()) EXPECT_NE(line.value("event", ""), "IncomingRequest");
}

// The same command is tried against a host that is there, an id nobody holds and a service that
// does not answer. Each reply is read before the next probe, because a DeviceStatus line is taken
// by order of arrival, not by id.
TEST_F(EngineEndToEnd, ProbeReportsOnlineOfflineAndSilence) {
    start();
    guest->send({{"command", "probe"}, {"code", support_id}});
    Json online = guest->wait_for("DeviceStatus");
    EXPECT_EQ(online["online"], true);
    EXPECT_EQ(online["name"], "Recepção");
    EXPECT_EQ(online["reportedCode"], support_id);
    EXPECT_EQ(online["finished"], true);

    guest->send({{"command", "probe"}, {"code", "100000000"}});
    EXPECT_EQ(guest->wait_for("DeviceStatus")["online"], false);

    service.control({{"cmd", "withhold"}, {"on", true}});
    // Taken before the command is sent, so the measured time covers the whole probe.
    const auto asked = std::chrono::steady_clock::now();
    guest->send({{"command", "probe"}, {"code", support_id}});
    // The answer comes only when the probe gives up, so its time-out is added to the usual allowance.
    Json silent = guest->wait_for("DeviceStatus", {}, PROBE_TIMEOUT + 10s);
    // At least 5 s must pass, which tells a probe that waited for an answer from one that reported
    // offline straight away.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(silent["online"], false);
    // The host is still running, but with no answer the guest has no name to report. The probe
    // must still be marked finished, or whoever reads the lines would go on waiting.
    EXPECT_FALSE(silent.contains("name"));
    EXPECT_TRUE(silent["finished"]);
}

}  // namespace
