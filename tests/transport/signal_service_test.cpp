// The local signalling service (tools/signal-service) driven by real signalling connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "transport/signal_client.hpp"
#include "transport/signal_service_process.hpp"
#include "transport/signal_test_helpers.hpp"

namespace corvane {
namespace {

using testing::next_event;
using testing::next_message;
using testing::send;
using Accepted = ServerMessage::RequestAccepted;

// Gives each test its own service process and runtime, plus the steps most tests share: connect,
// register a host, ask to join, accept. Each helper consumes the replies its step causes, so the
// next read in a test starts at the messages of the next step. The clients are locals of the test
// body and are therefore gone before the fixture's service and runtime are destroyed.
class SignalServiceTest : public ::testing::Test {
protected:
    // Replaces the default service with one started with other arguments. Call it before `open`,
    // since connections made earlier belong to the process that is replaced here. The new process
    // starts before the old one is destroyed, so for a moment both exist.
    void start_service(std::vector<std::string> arguments) {
        service = std::make_unique<testing::SignalServiceProcess>(std::move(arguments));
    }

    // A connection that has taken Connected and turn:credentials.
    SignalClient open() {
        SignalClient client = runtime.block_on(spawn_signal_client(service->url(), runtime.clock()));
        // Connected and the credentials are taken here in the order they arrive, so they can't be
        // mistaken for the reply to a test's first request.
        EXPECT_EQ(next_event(client), SignalEvent{SignalEvent::Connected{}});
        // Overwritten by each call, so `turn` holds what the latest connection received.
        turn = next_message<ServerMessage::TurnCredentials>(client);
        return client;
    }

    // A host connection registered as `device`; returns its support ID.
    std::string register_host(SignalClient& host, const Uuid& device, const std::string& name, bool renew = false) {
        send(host, ClientMessage::HostRegister{device, name, renew});
        // Waiting for the reply ensures that the service knows the host before a guest tries to
        // join with the returned code.
        const auto ready = next_message<ServerMessage::HostReady>(host);
        EXPECT_EQ(ready.device_id, device);
        EXPECT_EQ(ready.device_name, name);
        return ready.code;
    }

    // Sends a guest's request and follows it to both sides. The host must already be registered
    // under `code`. The matching request ids show that the guest is waiting for the very request
    // the host was shown.
    ServerMessage::RequestIncoming join(SignalClient& guest, SignalClient& host, const std::string& code,
                                        ClientMessage::GuestJoin join) {
        // The code is filled in here, so callers name only the password or access code they want
        // to test, or pass `{}` for neither.
        join.code = code;
        send(guest, join);
        const auto incoming = next_message<ServerMessage::RequestIncoming>(host);
        EXPECT_EQ(next_message<ServerMessage::RequestWaiting>(guest).request_id, incoming.request_id);
        return incoming;
    }

    // Accepts a pending request and returns the acceptance as the host and the guest received it,
    // in that order. Both sides are sent credentials again before the acceptance, so those are
    // taken first.
    std::pair<Accepted, Accepted> accept(SignalClient& host, SignalClient& guest, const Uuid& request,
                                         Permissions permissions) {
        send(host, ClientMessage::RequestDecision{request, true, permissions, std::nullopt});
        next_message<ServerMessage::TurnCredentials>(host);
        next_message<ServerMessage::TurnCredentials>(guest);
        return {next_message<Accepted>(host), next_message<Accepted>(guest)};
    }

    // Declared before the service, so it is destroyed after it.
    Runtime runtime{2, 1};
    // GoogleTest builds a new fixture for each test, so each one starts with a fresh service and
    // no registrations from another test.
    std::unique_ptr<testing::SignalServiceProcess> service = std::make_unique<testing::SignalServiceProcess>();
    ServerMessage::TurnCredentials turn;
};

TEST_F(SignalServiceTest, HostAndGuestMeetExchangeSignalsAndEnd) {
    SignalClient host = open();
    // The default service is started without a TURN server, so the list is sent but empty.
    EXPECT_EQ(turn.ice_servers, std::vector<IceServer>{});
    SignalClient guest = open();
    const Uuid device = Uuid::random();
    const std::string code = register_host(host, device, "Estação 7");
    // A support ID is nine decimal digits, passed around as text so that leading zeros survive.
    EXPECT_EQ(code.size(), 9u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

    const auto incoming = join(guest, host, code, {.access_code = "ABC123"});
    EXPECT_FALSE(incoming.unattended);
    EXPECT_EQ(incoming.access_code, "ABC123");
    EXPECT_EQ(incoming.manager_password, "");

    const Permissions permissions{.control = true, .audio = false, .clipboard = true, .files = false};
    const auto [to_host, to_guest] = accept(host, guest, incoming.request_id, permissions);
    // Both sides must agree on the session, its code and the verification code, while the
    // permissions must be the ones the host sent in its decision.
    EXPECT_EQ(to_host.session_id, to_guest.session_id);
    EXPECT_EQ(to_host.session_code, code);
    EXPECT_EQ(to_guest.session_code, code);
    EXPECT_EQ(to_host.verification_code, to_guest.verification_code);
    EXPECT_FALSE(to_guest.verification_code.empty());
    EXPECT_EQ(to_host.permissions, permissions);
    EXPECT_EQ(to_guest.permissions, permissions);
    EXPECT_EQ(to_guest.device_id, device);
    EXPECT_EQ(to_guest.device_name, "Estação 7");

    // Signals travel unchanged both ways; one for another session goes nowhere.
    const Json offer = Json::parse(R"({"description":{"sdp":"v=0\r\n","type":"offer"}})");
    const Json candidate = Json::parse(R"({"candidate":{"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host","sdpMLineIndex":0}})");
    send(guest, ClientMessage::Signal{to_guest.session_id, offer});
    // Sent before the valid signal on purpose. If the service passed it on, the guest's first
    // signal would carry the random session id and the comparison below would fail, so no timed
    // wait for silence is needed.
    send(host, ClientMessage::Signal{Uuid::random(), candidate});
    send(host, ClientMessage::Signal{to_host.session_id, candidate});
    EXPECT_EQ(next_message<ServerMessage::Signal>(host), (ServerMessage::Signal{to_host.session_id, offer}));
    EXPECT_EQ(next_message<ServerMessage::Signal>(guest), (ServerMessage::Signal{to_guest.session_id, candidate}));

    // The side that ends the session is told so as well, not only its peer.
    send(guest, ClientMessage::SessionEnd{});
    next_message<ServerMessage::SessionEnded>(guest);
    next_message<ServerMessage::SessionEnded>(host);
}

// The same host and guest go through several requests in a row, which also shows that a refusal
// leaves both connections usable for the next one.
TEST_F(SignalServiceTest, RequestsThatDoNotBecomeSessions) {
    SignalClient host = open();
    SignalClient guest = open();
    const std::string code = register_host(host, Uuid::random(), "Balcão");

    // Refused with a reason: the guest hears the reason.
    auto incoming = join(guest, host, code, {.access_code = "errado"});
    send(host, ClientMessage::RequestDecision{incoming.request_id, false, {}, "code"});
    EXPECT_EQ(next_message<ServerMessage::RequestRejected>(guest).reason, "code");

    // A manager's request is unattended and carries the password.
    incoming = join(guest, host, code, {.manager_password = "segredo"});
    EXPECT_TRUE(incoming.unattended);
    EXPECT_EQ(incoming.manager_password, "segredo");
    // A refusal without a reason must reach the guest without one; the service does not make one
    // up.
    send(host, ClientMessage::RequestDecision{incoming.request_id, false, {}, std::nullopt});
    EXPECT_EQ(next_message<ServerMessage::RequestRejected>(guest).reason, std::nullopt);

    // Nobody registered under the code.
    send(guest, ClientMessage::GuestJoin{.code = "000000000"});
    // Here the service itself refuses, as no host takes part, and it must supply a reason.
    EXPECT_TRUE(next_message<ServerMessage::RequestRejected>(guest).reason.has_value());

    // A request whose guest goes away ends for the host; one whose host goes away ends for the guest.
    {
        // The inner scope destroys this client at its closing brace, which ends the connection
        // while the request is still undecided.
        SignalClient leaving = open();
        join(leaving, host, code, {});
    }
    // The host is told with `session:ended` although no session was ever accepted. In the opposite
    // case below the waiting guest gets `request:rejected` instead.
    next_message<ServerMessage::SessionEnded>(host);
    SignalClient second_host = open();
    const std::string second_code = register_host(second_host, Uuid::random(), "Caixa");
    join(guest, second_host, second_code, {});
    // Assigning an empty client destroys the old connection at once while the variable stays in
    // scope.
    second_host = {};
    EXPECT_TRUE(next_message<ServerMessage::RequestRejected>(guest).reason.has_value());
}

TEST_F(SignalServiceTest, DroppedPartyEndsTheSessionForTheOther) {
    SignalClient host = open();
    const std::string code = register_host(host, Uuid::random(), "Sala");
    // The order matters: the guest leaves in the first round so that the host survives for the
    // second, in which the host itself is dropped.
    for (const bool guest_leaves : {true, false}) {
        SignalClient guest = open();
        const auto incoming = join(guest, host, code, {});
        accept(host, guest, incoming.request_id, {});
        if (guest_leaves) {
            guest = {};
            next_message<ServerMessage::SessionEnded>(host);
        } else {
            // The host was opened first and is still connected, so the first entry in the list is
            // taken to be it. Dropping it through the control port ends the connection from the
            // service's side.
            service->control({{"cmd", "drop"}, {"client", service->clients().front().at("id")}});
            next_message<ServerMessage::SessionEnded>(guest);
        }
    }
}

TEST_F(SignalServiceTest, SupportIdStaysWithTheDeviceUntilRenewed) {
    const Uuid device = Uuid::random();
    SignalClient host = open();
    const std::string code = register_host(host, device, "Recepção");
    // Registering the same device again without `renew` must return the same code.
    EXPECT_EQ(register_host(host, device, "Recepção"), code);

    SignalClient probe = open();
    send(probe, ClientMessage::HostStatus{code, std::nullopt});
    EXPECT_EQ(next_message<ServerMessage::HostStatus>(probe),
              (ServerMessage::HostStatus{code, device, std::string("Recepção"), true}));

    const std::string renewed = register_host(host, device, "Recepção", true);
    EXPECT_NE(renewed, code);
    // Disconnecting the host must not undo the renewal; the checks below depend on the service
    // remembering the device.
    host = {};
    // Asked by the old code and the device, the service tells the current code.
    EXPECT_TRUE(testing::eventually([&] {
        // The service may notice the closed connection a little later, so the status is asked
        // again until it reads offline. The code is checked on every attempt, since it must
        // already be the renewed one while the host still counts as online.
        send(probe, ClientMessage::HostStatus{code, device});
        const auto status = next_message<ServerMessage::HostStatus>(probe);
        EXPECT_EQ(status.code, renewed);
        return !status.online;
    }));

    SignalClient again = open();
    // A new connection from the same device gets the renewed code, so the code belongs to the
    // device and not to the connection.
    EXPECT_EQ(register_host(again, device, "Recepção"), renewed);
}

TEST_F(SignalServiceTest, EnrolmentCodesAndTurnServerGivenAtStart) {
    // Must come before `open`, because the credentials are sent as soon as a client connects.
    start_service({"--enrollment-code", "K7P-2Q", "--turn", "turn:127.0.0.1:3478", "--turn-username", "u",
                   "--turn-credential", "c"});
    SignalClient host = open();
    EXPECT_EQ(turn.ice_servers, (std::vector<IceServer>{{{"turn:127.0.0.1:3478"}, "u", "c"}}));

    send(host, ClientMessage::DeviceEnroll{"K7P-2Q", Uuid::random(), "Loja"});
    const auto enrolled = next_message<ServerMessage::DeviceEnrolled>(host);
    EXPECT_TRUE(enrolled.ok);
    ASSERT_TRUE(enrolled.agent_token.has_value());
    EXPECT_FALSE(enrolled.agent_token->empty());

    // A token that was not given at start is refused in a normal reply with an error text, and the
    // connection stays usable for the messages that follow.
    send(host, ClientMessage::DeviceEnroll{"OUTRO", Uuid::random(), "Loja"});
    const auto refused = next_message<ServerMessage::DeviceEnrolled>(host);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.has_value());

    // Inventory and replies to the portal are only recorded.
    const Json inventory = Json::parse(R"({"cpu":"x","ramGb":8})");
    send(host, ClientMessage::DeviceInventory{*enrolled.agent_token, inventory});
    send(host, ClientMessage::PortalReply{"Recebido"});
    const auto id = service->clients().front().at("id").get<std::uint64_t>();
    // The four texts are two enrolments, the inventory and the reply to the portal, so the last
    // two are at indexes 2 and 3. Neither of those is answered, hence the polling, and the ASSERT
    // keeps the indexing below within bounds.
    ASSERT_TRUE(testing::eventually([&] { return service->texts_from(id).size() == 4; }));
    const auto texts = service->texts_from(id);
    EXPECT_EQ(texts[2].at("inventory"), inventory);
    EXPECT_EQ(texts[3].at("body"), "Recebido");
}

TEST_F(SignalServiceTest, WithheldRepliesAreNotSent) {
    SignalClient host = open();
    // Switched on only after `open`, which itself needs messages from the service.
    service->control({{"cmd", "withhold"}, {"on", true}});
    send(host, ClientMessage::HostRegister{Uuid::random(), "Mudo", false});
    const auto id = service->clients().front().at("id").get<std::uint64_t>();
    // The registration must be recorded before withholding ends; otherwise it could be handled
    // afterwards and answered as usual.
    ASSERT_TRUE(testing::eventually([&] { return service->texts_from(id).size() == 1; }));
    service->control({{"cmd", "withhold"}, {"on", false}});
    // A message sent through the control port proves that the connection still delivers once
    // withholding is off.
    service->send_to(id, {{"type", "error"}, {"message", "só isto"}});
    EXPECT_EQ(next_message<ServerMessage::Error>(host).message, "só isto");
}

// Speaks plain HTTP over a raw socket to the same port that serves the WebSocket, and expects the
// answer to name this service's own signalling address.
TEST_F(SignalServiceTest, ClusterLookupNamesTheSignalEndpoint) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /cluster?deviceId=" + Uuid::random().to_string() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string response;
    char chunk[1024];
    // `Connection: close` in the request makes the end of the stream mark the end of the response:
    // `recv` then returns 0 and the loop stops. A single read might return only part of it.
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) response.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    ASSERT_TRUE(response.starts_with("HTTP/1.1 200")) << response;
    // The body starts four characters after the start of the blank-line marker `\r\n\r\n`.
    // Everything from there on is parsed as one JSON value, so the body must come without chunked
    // framing.
    EXPECT_EQ(Json::parse(response.substr(response.find("\r\n\r\n") + 4)), (Json{{"signal", service->url()}}));
}

}  // namespace
}  // namespace corvane
