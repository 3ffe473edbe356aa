// The portal tasks' own threads against the local portal: one fleet fetch at a time, and the stop that
// ends the transfers in flight and every later one.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portal/manager_account.hpp"
#include "portal/portal_error.hpp"
#include "portal/portal_workers.hpp"
#include "portal_test.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

class PortalWorkersTest : public PortalTest {
protected:
    std::size_t requests_to(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : portal.requests()) count += request.at("path") == path ? 1 : 0;
        return count;
    }
    // The events once at least `count` have come (all of them after 10 s otherwise).
    std::vector<PortalEvent> events(std::size_t count) {
        std::vector<PortalEvent> all;
        (void)eventually([&] {
            for (auto& event : probe.take()) all.push_back(std::move(event));
            return all.size() >= count;
        });
        return all;
    }
    // The manager-session counter a fleet result carries.
    static std::uint64_t fleet_counter(const PortalEvent& event) {
        if (const auto* loaded = std::get_if<PortalEvent::FleetLoaded>(&event.value)) return loaded->session_counter;
        return event_as<PortalEvent::FleetFailed>(event).session_counter;
    }
};

}  // namespace

TEST_F(PortalWorkersTest, OneFleetFetchAtATimeAndTheRefreshesDuringItRunOnceAfter) {
    PortalWorkers workers;
    portal.script("/summary", Json::array({{{"hold", true}, {"status", 401}}}));
    workers.refresh_fleet("m-1", probe.sink(), 0);
    portal.wait_request("/summary");
    for (std::uint64_t counter = 1; counter <= 4; ++counter) workers.refresh_fleet("m-1", probe.sink(), counter);

    portal.release();
    const auto results = events(2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(fleet_counter(results[0]), 0u) << "the held fetch answers first";
    EXPECT_EQ(fleet_counter(results[1]), 4u) << "then one fetch for the latest refresh";
    EXPECT_EQ(requests_to("/summary"), 2u);

    // Idle again: the next refresh runs at once.
    workers.refresh_fleet("m-1", probe.sink(), 5);
    const auto next = events(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(fleet_counter(next[0]), 5u);
}

// The held fetch ends well before its own limit of 15 s, and nothing reaches the portal afterwards.
TEST_F(PortalWorkersTest, AStopEndsTheTransferInFlightAndEveryLaterOne) {
    PortalWorkers workers;
    portal.script("/summary", Json::array({{{"hold", true}}}));
    workers.refresh_fleet("m-1", probe.sink(), 0);
    portal.wait_request("/summary");
    const std::size_t before = portal.requests().size();

    workers.stop();
    const auto ended = events(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(event_as<PortalEvent::FleetFailed>(ended[0]).text, portal_unreachable_text);

    workers.run(probe.sink(), [](PortalEventSink sink) {
        portal_login_task("gestor@exemplo.com.br", "senha123", "id", std::move(sink), 0);
    });
    const auto refused = events(1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(event_as<PortalEvent::LoginFailed>(refused[0]).text, portal_unreachable_text);
    EXPECT_TRUE(portal.requests(before).empty());
    portal.release();
}
