#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

const std::string summary = "Corvane continua na bandeja";
const std::string body =
    "O computador segue disponível para receber suporte. Use o ícone na bandeja para abrir ou sair.";

// A session bus of the test's own, in its own folder, that ends with the test.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const auto config = dir_.path() / "session.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << dir_.path().string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                                 "--print-address=1"});
        address_ = "DBUS_SESSION_BUS_ADDRESS=" + daemon_->read_line().value_or("");
    }
    ~PrivateSessionBus() { daemon_->terminate(); }
    // The environment entry that points a program at this bus.
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

// Runs one notification in a process of its own; gives "shown" or "not-shown".
std::string notify_once(const std::vector<std::string>& environment) {
    ChildProcess probe({CORVANE_NOTIFY_PROBE, "sync", summary, body}, environment);
    auto outcome = probe.read_line().value_or("nothing");
    ::testing::Test::RecordProperty("notification_ms", probe.read_line().value_or("?"));
    EXPECT_EQ(probe.wait_exit(), 0);
    return outcome;
}

TEST(DesktopNotification, FailsAtOnceWithoutASessionBus) {
    TempDir runtime;
    EXPECT_EQ(notify_once({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime.path() / "nenhum").string(), "DISPLAY"}),
              "not-shown");
    EXPECT_EQ(notify_once({"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime.path().string()}),
              "not-shown");
}

TEST(DesktopNotification, FailsAtOnceWithoutANotificationService) {
    PrivateSessionBus bus;
    EXPECT_EQ(notify_once({bus.address(), "DISPLAY"}), "not-shown");
}

TEST(DesktopNotification, ReachesTheNotificationServiceUnderTheApplicationName) {
    PrivateSessionBus bus;
    ChildProcess service({CORVANE_FAKE_NOTIFICATION_SERVICE}, {bus.address(), "DISPLAY"});
    ASSERT_EQ(service.read_line(), "ready");

    EXPECT_EQ(notify_once({bus.address(), "DISPLAY"}), "shown");
    const Json shown = Json::parse(service.read_line().value_or("{}"));
    EXPECT_EQ(shown, Json({{"app", "Corvane"}, {"summary", summary}, {"body", body}}));

    // The application's call returns before the notification is shown, on a thread of its own.
    ChildProcess application({CORVANE_NOTIFY_PROBE, "async", "Título", "Texto"}, {bus.address(), "DISPLAY"});
    EXPECT_EQ(application.read_line(), "returned");
    EXPECT_EQ(Json::parse(service.read_line().value_or("{}")),
              Json({{"app", "Corvane"}, {"summary", "Título"}, {"body", "Texto"}}));
}

}  // namespace
