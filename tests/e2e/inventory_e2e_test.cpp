// An enrolled host reports this computer's inventory through the local signalling service.

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "driver_process.hpp"
#include "support/temp_dir.hpp"
#include "transport/signal_service_process.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Starts a signalling service that knows one enrollment code and a host driver with a seeded
// device id, then checks that no inventory has arrived before enrolment and that the one sent
// afterwards fits the machine running the test. The helper here returns the first inventory
// message among the service's received entries, or nothing, so one search serves the early check,
// the wait and the final reading.
std::optional<Json> inventory_message(const std::vector<Json>& entries) {
    for (const auto& entry : entries) {
        if (entry.value("kind", "") != "text") continue;
        // With exceptions off, text that is not JSON becomes a discarded value, which is_object()
        // rejects, so the scan goes on.
        Json message = Json::parse(entry.value("text", ""), nullptr, false);
        if (message.is_object() && message.value("type", "") == "device:inventory") return message;
    }
    return std::nullopt;
}

TEST(InventoryEndToEnd, EnrolledHostUploadsTheInventoryOfThisComputer) {
    SignalServiceProcess service({"--enrollment-code", "CODIGO-7"});
    TempDir data;
    std::filesystem::create_directories(data.path() / "Corvane");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // driver starts.
    std::ofstream(data.path() / "Corvane" / "settings.json") << Json({{"deviceId", Uuid::random().to_string()}}).dump();
    DriverProcess host(data.path(), "Recepção", service.url());
    host.wait_for("HostPresence", [](const Json& l) { return l.contains("code"); });
    EXPECT_FALSE(inventory_message(service.received()));  // not enrolled: nothing is collected

    host.send({{"command", "enroll"}, {"token", "CODIGO-7"}});
    const Json enrolled = host.wait_for("EnrollResult");
    ASSERT_EQ(enrolled["ok"], true);

    const auto entries = service.wait_received([](const std::vector<Json>& e) { return inventory_message(e).has_value(); });
    const auto message = inventory_message(entries);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["agentToken"], enrolled["agentToken"]);
    const Json& inventory = (*message)["inventory"];
    std::set<std::string> members;
    for (const auto& [key, value] : inventory.items()) members.insert(key);
    // Comparing whole sets fails on an extra member as well as on a missing one.
    EXPECT_EQ(members, (std::set<std::string>{"collectedAt", "cpu", "details", "disks", "hostname", "os", "ramGb",
                                              "ramUsedGb", "software"}));
    std::string hostname;
    std::getline(std::ifstream("/proc/sys/kernel/hostname"), hostname);
    EXPECT_EQ(inventory["hostname"], hostname);
    EXPECT_FALSE(inventory["os"].get<std::string>().empty());
    EXPECT_GT(inventory["ramGb"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(inventory["details"]["network"].is_array());
    // Software is required only where a dpkg database exists.
    if (std::filesystem::exists("/var/lib/dpkg/status")) {
        EXPECT_FALSE(inventory["software"].empty());
    }
}

}  // namespace
