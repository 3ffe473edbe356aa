// The local signalling service and the local portal agree on enrolled computers: the agent token
// handed out on "device:enroll" is the one the portal's device endpoints accept.

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "portal/device_endpoints.hpp"
#include "portal_test.hpp"
#include "transport/signal_client.hpp"
#include "transport/signal_service_process.hpp"
#include "transport/signal_test_helpers.hpp"

using namespace corvane;
using namespace corvane::testing;

TEST(PortalEnrolment, TheSignallingServicesAgentTokenIsAcceptedByThePortal) {
    // The code given here must equal the one sent in DeviceEnroll below, or the service would not
    // hand out a token.
    SignalServiceProcess signalling({"--enrollment-code", "ABC-123"});
    PortalServiceProcess portal;
    Runtime runtime{1, 1};

    SignalClient client = runtime.block_on(spawn_signal_client(signalling.url(), runtime.clock()));
    ASSERT_TRUE(next_event(client));  // Connected
    next_message<ServerMessage::TurnCredentials>(client);
    ASSERT_EQ(client.commands.try_send(ClientMessage{ClientMessage::DeviceEnroll{"ABC-123", *Uuid::parse(fixture_device_id), "Sala"}}),
              SendStatus::Sent);
    const auto enrolled = next_message<ServerMessage::DeviceEnrolled>(client);
    ASSERT_TRUE(enrolled.ok);
    // Checked before the dereference below, since a reply may arrive without a token.
    ASSERT_TRUE(enrolled.agent_token);
    EXPECT_EQ(*enrolled.agent_token, fixture_agent_token);

    ::setenv("CORVNE_PORTAL_URL", portal.base_url().c_str(), 1);
    // The portal calls below take their base address from the variable set just above, so it has
    // to be in place before the first of them.
    EventProbe events;
    // The order is the test: the token is accepted, then the unlink uses it up, then the same
    // token is asked about again.
    fetch_device_status(*enrolled.agent_token, events.sink());
    unenroll_device(fixture_manager_email, fixture_manager_password, *enrolled.agent_token, events.sink());
    fetch_device_status(*enrolled.agent_token, events.sink());
    ::unsetenv("CORVNE_PORTAL_URL");

    const auto list = events.take();
    ASSERT_EQ(list.size(), 3u);
    const auto& status = event_as<PortalEvent::DeviceStatus>(list[0]);
    ASSERT_TRUE(status.reply);
    EXPECT_EQ(status.reply->company, "Empresa Exemplo");
    event_as<PortalEvent::Unenrolled>(list[1]);
    // After the unlink the portal no longer knows the device, which is reported as a status event
    // without a reply.
    EXPECT_FALSE(event_as<PortalEvent::DeviceStatus>(list[2]).reply);
    client.commands.reset();
}
