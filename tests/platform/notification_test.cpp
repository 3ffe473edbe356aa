/*
 * Sends notifications through a probe program in a child process and compares what the probe
 * prints with what a test bus has recorded. The child gets its bus address from the environment
 * list given to it, so each case picks its own bus without touching the test program's
 * environment. The bus object has to outlive the probes that use its address.
 */
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "support/desktop_bus.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

const std::string summary = "Corvane continua na bandeja";
const std::string body =
    "O computador segue disponível para receber suporte. Use o ícone na bandeja para abrir ou sair.";

// Runs one notification in a process of its own; gives "shown" or "not-shown".
std::string notify_once(const std::vector<std::string>& environment) {
    ChildProcess probe({CORVANE_NOTIFY_PROBE, "sync", summary, body}, environment);
    // The probe prints the outcome first and the milliseconds second, so the reads must keep that
    // order. "nothing" matches neither expected word, so a probe that ends early fails the
    // caller's comparison.
    auto outcome = probe.read_line().value_or("nothing");
    ::testing::Test::RecordProperty("notification_ms", probe.read_line().value_or("?"));
    // The probe exits with 0 for "not-shown" too; a refused notification is no program failure.
    EXPECT_EQ(probe.wait_exit(), 0);
    return outcome;
}

TEST(DesktopNotification, FailsAtOnceWithoutASessionBus) {
    TempDir runtime;
    EXPECT_EQ(notify_once({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime.path() / "nenhum").string(), "DISPLAY"}),
              "not-shown");
    // No address at all this time, and the runtime folder is empty, so no bus socket can be found
    // there either.
    EXPECT_EQ(notify_once({"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime.path().string()}),
              "not-shown");
}

TEST(DesktopNotification, FailsAtOnceWithoutANotificationService) {
    DesktopBus bus(DesktopServices{.tray = false, .notifications = false});
    EXPECT_EQ(notify_once({"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "DISPLAY"}), "not-shown");
}

TEST(DesktopNotification, ReachesTheNotificationServiceUnderTheApplicationName) {
    DesktopBus bus(DesktopServices{.tray = false});
    const std::string address = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();

    EXPECT_EQ(notify_once({address, "DISPLAY"}), "shown");
    // Stops the test here when nothing arrived, since the lines below index the list.
    ASSERT_EQ(bus.notifications().size(), 1u);
    EXPECT_EQ(bus.notifications()[0].application, "Corvane");
    EXPECT_EQ(bus.notifications()[0].summary, summary);
    EXPECT_EQ(bus.notifications()[0].body, body);

    // The application's call returns before the notification is shown, on a thread of its own.
    ChildProcess application({CORVANE_NOTIFY_PROBE, "async", "Título", "Texto"}, {address, "DISPLAY"});
    EXPECT_EQ(application.read_line(), "returned");
    // The probe stays alive until its input ends, which gives its notification thread time to
    // deliver; the count is 2 because the "sync" one came first.
    ASSERT_TRUE(eventually([&] { return bus.notifications().size() == 2; }));
    EXPECT_EQ(bus.notifications()[1].application, "Corvane");
    EXPECT_EQ(bus.notifications()[1].summary, "Título");
    EXPECT_EQ(bus.notifications()[1].body, "Texto");
}

}  // namespace
