/*
 * Runs the signalling client against a local service process and, for secure connections, a TLS
 * test server. A test spawns a client, pushes commands into its command channel and reads events
 * from its event channel, while the service keeps a record of what reached it that the test can
 * wait on. Most expectations rest on order: an event or entry known to come last proves that
 * nothing unexpected came before it. Tests that need an established connection first consume the
 * Connected event and the service's credentials message, so the next event is one they caused.
 */
#include "transport/signal_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "support/temp_dir.hpp"
#include "transport/signal_endpoint.hpp"
#include "transport/signal_service_process.hpp"
#include "transport/signal_test_helpers.hpp"
#include "transport/tls_test_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::events_until_end;
using testing::next_event;
using testing::next_message;
using testing::send;

const SignalEvent connected = SignalEvent::Connected{};
const SignalEvent closed = SignalEvent::Closed{};
// Built from the client's own text constants, so rewording a message there does not break the
// comparisons here.
const SignalEvent connect_failed = SignalEvent::Error{std::string(signal_connect_failed_text)};
const SignalEvent connect_timed_out = SignalEvent::Error{std::string(signal_connect_timeout_text)};

// The event expected when the service sends error_message() with the same text; the two helpers
// are used as a pair.
SignalEvent server_error(std::string text) { return SignalEvent::Server{ServerMessage::Error{std::move(text)}}; }

Json error_message(const std::string& text) { return {{"type", "error"}, {"message", text}}; }

// A loopback port nobody listens on.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind lets the kernel pick a free one and
    // getsockname reads back which. Because listen is never called, a connection to that port is
    // refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// GoogleTest builds a new fixture for each test, so the service's record starts empty and clients
// do not carry over between tests.
class SignalClientTest : public ::testing::Test {
protected:
    // Returns once the client exists, not once it is connected. The outcome of the attempt arrives
    // later as events, which is why commands can be queued before Connected and why a bad address
    // still yields a client.
    SignalClient connect_to(std::string endpoint, Clock& clock) {
        return runtime.block_on(spawn_signal_client(std::move(endpoint), clock));
    }
    SignalClient connect_to(std::string endpoint) { return connect_to(std::move(endpoint), runtime.clock()); }

    // A connection that has reported Connected and the service's turn:credentials; `id` is its
    // number at the service.
    SignalClient open(std::uint64_t& id) {
        SignalClient client = connect_to(service.url());
        EXPECT_EQ(next_event(client), connected);
        // Taken out of the channel here so that a test's first next_event() does not return it.
        next_message<ServerMessage::TurnCredentials>(client);
        // Asked only after the credentials have arrived, because they show that the service has
        // taken up this connection.
        id = service.wait_clients(service.clients().size());
        return client;
    }

    // Works on the record as it stands and does not wait, so the entries must be known to have
    // arrived already.
    std::vector<Json> entries_of_kind(const std::string& kind) {
        std::vector<Json> out;
        for (const auto& entry : service.received()) {
            if (entry.at("kind") == kind) out.push_back(entry);
        }
        return out;
    }

    ManualClock manual_clock;  // outlives the runtime's tasks
    Runtime runtime{2, 1};
    // Declared last, so it is destroyed first: the service goes away while the runtime and the
    // clock still exist.
    testing::SignalServiceProcess service;
};

TEST(SignalEndpoint, OnlyWebSocketAddressesReplaceTheBuiltInOne) {
    const std::string built_in(default_signal_endpoint);
    const struct {
        const char* variable;
        std::string expected;
    } cases[] = {
        {nullptr, built_in},
        {"", built_in},
        {"ws://127.0.0.1:9000/signal", "ws://127.0.0.1:9000/signal"},
        {"wss://sinal.example/signal?x=1", "wss://sinal.example/signal?x=1"},
        {"ws://", "ws://"},
        {"WSS://sinal.example/signal", built_in},
        {"http://sinal.example/signal", built_in},
        {" ws://127.0.0.1/signal", built_in},
        {"ws://127.0.0.1/\xff", built_in},
    };
    for (const auto& c : cases) {
        // Streaming a null char pointer is not allowed, hence the replacement label.
        EXPECT_EQ(choose_signal_endpoint(c.variable), c.expected) << (c.variable ? c.variable : "(unset)");
    }
    // Without a port, each scheme's own.
    EXPECT_EQ(parse_signal_endpoint(built_in)->port, "443");
    EXPECT_EQ(parse_signal_endpoint("ws://sinal.example/signal")->port, "80");
}

TEST_F(SignalClientTest, SendsQueuedCommandsAfterConnectingAndDeliversMessages) {
    SignalClient client = connect_to(service.url());
    // Queued while the connection is being made.
    // Neither is answered by the service.
    const ClientMessage first = ClientMessage::PortalReply{"Máquina \"1\"\t"};
    const ClientMessage second = ClientMessage::DeviceInventory{"agt", Json{{"b", 1}, {"a", {1.5, nullptr}}}};
    send(client, first);
    send(client, second);

    EXPECT_EQ(next_event(client), connected);
    next_message<ServerMessage::TurnCredentials>(client);
    const auto id = service.wait_clients(1);
    // Waits for two text entries instead of any two entries, since the record also holds the
    // opening handshake.
    const auto texts = service.wait_received([](const std::vector<Json>& entries) {
        return std::count_if(entries.begin(), entries.end(), [](const Json& e) { return e.at("kind") == "text"; }) >= 2;
    });
    std::vector<std::string> sent;
    for (const auto& entry : texts) {
        if (entry.at("kind") == "text") sent.push_back(entry.at("text"));
    }
    // Comparing whole texts in order shows that the queue kept its sequence and that one command
    // became one message.
    EXPECT_EQ(sent, (std::vector<std::string>{serialize_client_message(first).value(),
                                              serialize_client_message(second).value()}));

    // The opening handshake carries only the headers the standard requires.
    const auto opens = entries_of_kind("open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].at("target"), "/signal");
    std::set<std::string> names;
    for (const auto& header : opens[0].at("headers")) {
        // Header names are case-insensitive in HTTP, so they are lowered before the comparison.
        // The lambda takes an unsigned char because tolower is undefined for negative values,
        // which a plain char may hold.
        std::string name = header.at(0);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.insert(name);
        if (name == "connection") {
            EXPECT_EQ(header.at(1), "Upgrade");
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version"}));

    service.send_to(id, {{"type", "portal:message"}, {"body", "Olá"}});
    // Only the body was sent; the two members left out of the message come back as empty strings.
    EXPECT_EQ(next_event(client), SignalEvent(SignalEvent::Server{ServerMessage::PortalMessage{"", "Olá", ""}}));
}

TEST_F(SignalClientTest, UnwritableMessageIsReportedAndNothingIsSent) {
    std::uint64_t id = 0;
    SignalClient client = open(id);
    // The byte 0xff cannot occur in UTF-8, so serialization fails. The client must report the
    // serializer's own message and keep the connection, since the next command still has to go
    // out.
    const ClientMessage unwritable = ClientMessage::PortalReply{"\xff"};
    const ClientMessage fine = ClientMessage::PortalReply{"certo"};
    send(client, unwritable);
    send(client, fine);
    EXPECT_EQ(next_event(client), SignalEvent(SignalEvent::Error{serialize_client_message(unwritable).error().message}));
    service.wait_received([&](const auto&) { return !service.texts_from(id).empty(); });
    // Commands leave in order, so finding only the second text proves that the first was never
    // sent, not merely late.
    EXPECT_EQ(service.texts_from(id), std::vector<Json>{Json::parse(serialize_client_message(fine).value())});
}

TEST_F(SignalClientTest, DropsUnreadableFramesAndIgnoresBinaryMessagesAndPongs) {
    std::uint64_t id = 0;
    SignalClient client = open(id);
    const std::string valid = error_message("válida").dump();
    // None of these may produce an event or end the connection. They cover text that is not JSON,
    // an array in place of an object, an unknown type, extra content after a complete message, and
    // a missing member.
    for (const std::string& text : std::vector<std::string>{"não é JSON", "[\"error\",\"x\"]", R"({"type":"nope","message":"x"})",
                                   valid + valid, valid + " x", R"({"type":"error"})", R"({"message":"x"})"}) {
        service.control({{"cmd", "send"}, {"client", id}, {"text", text}});
    }
    // The payload would be a valid message in a text frame, so only the frame kind can be the
    // reason it is ignored.
    service.control({{"cmd", "send"}, {"client", id}, {"text", valid}, {"binary", true}});
    service.control({{"cmd", "pong"}, {"client", id}, {"payload", "p"}});
    service.send_to(id, error_message("última"));
    // Messages arrive in order, so this being the next event proves that everything sent before it
    // was dropped.
    EXPECT_EQ(next_event(client), server_error("última"));
}

TEST_F(SignalClientTest, AnswersPingsWithTheirPayload) {
    std::uint64_t id = 0;
    SignalClient client = open(id);
    // 125 bytes is the largest payload a WebSocket control frame may carry, and the empty one is
    // the other extreme.
    for (const std::string& payload : {std::string(125, 'p'), std::string()}) {
        // Remembering the length of the record lets the wait below look only at entries added
        // after this ping, not at the opening handshake or the previous pong.
        const auto since = service.received().size();
        service.control({{"cmd", "ping"}, {"client", id}, {"payload", payload}});
        const auto entries = service.wait_received([](const auto& e) { return !e.empty(); }, since);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].at("kind"), "pong");
        EXPECT_EQ(entries[0].at("payload"), payload);
    }
    // Pings are not events.
    service.send_to(id, error_message("depois"));
    EXPECT_EQ(next_event(client), server_error("depois"));
}

TEST_F(SignalClientTest, EndOfTheConnectionFromTheServiceSideGivesClosedLast) {
    const Json ways[] = {
        {{"cmd", "close"}},
        {{"cmd", "drop"}},
        // A text message that is not valid UTF-8 is a read error.
        {{"cmd", "send"}, {"base64", "/w=="}},
    };
    // Iterates by copy because the client number is added to the command before it is sent.
    for (Json way : ways) {
        std::uint64_t id = 0;
        SignalClient client = open(id);
        way["client"] = id;
        service.control(way);
        // A connection lost after it was established gives Closed alone. The Error event is kept
        // for failed attempts and unwritable messages.
        EXPECT_EQ(events_until_end(client), std::vector<SignalEvent>{closed}) << way.dump();
        EXPECT_FALSE(client.commands.send_blocking(ClientMessage::SessionEnd{})) << "the task has ended";
    }

    // A send the service cuts off: this endpoint reads the upgrade and a first piece of the message,
    // then closes with the rest unread, which resets the connection in the middle of the write.
    ClientMessage::PortalReply long_reply{std::string(16 << 20, 'x')};
    testing::TlsWebSocketServer cutting("IP:127.0.0.1");
    testing::TempDir folder;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the client looks for its trust anchors.
    std::ofstream(folder.path() / "anchors.pem") << cutting.certificate_pem();
    ::setenv("SSL_CERT_FILE", (folder.path() / "anchors.pem").c_str(), 1);
    // The variable is cleared as soon as this returns, so the test relies on the anchors being
    // read within the call.
    SignalClient client = connect_to("wss://127.0.0.1:" + std::to_string(cutting.port()) + "/signal");
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(next_event(client), connected);
    send(client, std::move(long_reply));
    EXPECT_EQ(events_until_end(client), std::vector<SignalEvent>{closed});
}

TEST_F(SignalClientTest, CloseByTheOwnerProducesNoEvent) {
    // The two ways an owner can end the connection: an empty command, or letting go of the last
    // command sender.
    enum class Way { EmptyCommand, DropEveryCommandSender };
    for (const Way way : {Way::EmptyCommand, Way::DropEveryCommandSender}) {
        std::uint64_t id = 0;
        SignalClient client = open(id);
        const auto since = service.received().size();
        if (way == Way::EmptyCommand) {
            EXPECT_TRUE(client.commands.send_blocking(std::nullopt));
        } else {
            // A clone keeps the connection open until it goes too.
            auto clone = client.commands;
            client.commands.reset();
            // The original sender is already gone, so a text reaching the service through the
            // clone shows that the connection outlived it.
            EXPECT_TRUE(clone.send_blocking(ClientMessage::SessionEnd{}));
            service.wait_received([](const auto& e) { return !e.empty(); }, since);
            clone.reset();
        }
        // The event channel ends without a Closed event. An owner that asked for the end is not
        // told about it, unlike one whose connection was lost.
        EXPECT_EQ(events_until_end(client), std::vector<SignalEvent>{});
        // A close frame without status code: the service reads no code (0).
        const auto entries = service.wait_received(
            [](const auto& e) { return !e.empty() && e.back().at("kind") != "text"; }, since);
        // In the clone run the SessionEnd text also lies after `since`. That is why the wait
        // passes over a last entry of kind text and the checks look at the back of the list.
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().at("kind"), "close");
        EXPECT_EQ(entries.back().at("code"), 0);
        EXPECT_EQ(entries.back().at("reason"), "");
    }
}

TEST_F(SignalClientTest, CloseRequestedWhileConnectingWaitsForTheAttempt) {
    SignalClient client = connect_to(service.url());
    // The request is queued before the attempt has finished. It must not cancel the attempt:
    // Connected is still reported, and then the close frame goes out.
    EXPECT_TRUE(client.commands.send_blocking(std::nullopt));
    auto events = events_until_end(client);
    // The service's turn:credentials, sent as the connection opens, may come in before the close.
    std::erase_if(events, [](const SignalEvent& e) { return std::holds_alternative<SignalEvent::Server>(e.value); });
    EXPECT_EQ(events, std::vector<SignalEvent>{connected});
    const auto entries = service.wait_received([](const auto& e) { return !e.empty() && e.back().at("kind") == "close"; });
    EXPECT_EQ(entries.front().at("kind"), "open");
}

TEST_F(SignalClientTest, OwnerWithoutEventReceiverStillSends) {
    std::uint64_t id = 0;
    SignalClient client = open(id);
    // From here on events cannot be delivered. The message sent next gives the client one it has
    // to discard, and that must not stop it from handling commands.
    client.events.close();
    service.send_to(id, error_message("ninguém lê"));
    send(client, ClientMessage::PortalReply{"ainda aqui"});
    service.wait_received([&](const auto&) { return !service.texts_from(id).empty(); });
    EXPECT_EQ(service.texts_from(id).at(0).at("body"), "ainda aqui");
}

TEST_F(SignalClientTest, FailedAttemptsGiveErrorThenClosed) {
    const std::string service_root = "ws://127.0.0.1:" + std::to_string(service.port());
    // Covers a refused port, a missing host, a port above 65535, a foreign scheme, an unknown path
    // and two refused upgrades. The owner cannot tell them apart: all yield the same error text
    // followed by Closed.
    const struct {
        std::string endpoint;
        std::string upgrade_mode;
    } cases[] = {
        {"ws://127.0.0.1:" + std::to_string(closed_port()) + "/signal", "accept"},
        {"ws://", "accept"},
        {"ws://127.0.0.1:99999/signal", "accept"},
        {"http://127.0.0.1/signal", "accept"},
        {service_root + "/elsewhere", "accept"},
        {service.url(), "redirect"},
        {service.url(), "error"},
    };
    for (const auto& c : cases) {
        // Set again for each case because one service instance serves the whole loop.
        service.control({{"cmd", "upgrade"}, {"mode", c.upgrade_mode}});
        SignalClient client = connect_to(c.endpoint);
        // Never sent: the attempt fails (or has failed already, and the send fails).
        (void)client.commands.send_blocking(ClientMessage::SessionEnd{});
        EXPECT_EQ(events_until_end(client), (std::vector<SignalEvent>{connect_failed, closed}))
            << c.endpoint << " " << c.upgrade_mode;
    }
    // No attempt was recorded as an opened connection, and the command queued during each one did
    // not reach the service either.
    EXPECT_EQ(service.received(), std::vector<Json>{});
}

TEST_F(SignalClientTest, AttemptTimesOutAfterTwelveSeconds) {
    service.control({{"cmd", "upgrade"}, {"mode", "stall"}});
    SignalClient client = connect_to(service.url(), manual_clock);
    // The clock may move only once the client's timer is registered. Advanced earlier, the wait
    // would be measured from the later time and the exact limits below would not hold.
    ASSERT_TRUE(testing::eventually([&] { return manual_clock.pending_timers() == 1; }));

    manual_clock.advance(12s - 1ms);
    // No event within 100 ms of real time could also mean that the channel has ended, so the next
    // line rules that out.
    EXPECT_EQ(next_event(client, 100ms), std::nullopt);
    EXPECT_FALSE(client.events.is_ended());

    // Together with the step above this makes exactly 12 seconds, so the limit itself already
    // counts as a timeout.
    manual_clock.advance(1ms);
    EXPECT_EQ(events_until_end(client), (std::vector<SignalEvent>{connect_timed_out, closed}));
}

TEST_F(SignalClientTest, FullEventChannelStopsTheReaderWithoutLosingMessages) {
    std::uint64_t id = 0;
    SignalClient client = open(id);
    constexpr int count = 300;  // more than the event channel holds
    for (int i = 0; i < count; ++i) service.send_to(id, error_message(std::to_string(i)));
    // The connection holds the next message until the owner reads: from then on it serves nothing.
    ASSERT_TRUE(testing::eventually([&] { return client.events.has_waiting_sender(); }));
    // Both the ping and the command now have to wait behind the message the client cannot hand
    // over.
    service.control({{"cmd", "ping"}, {"client", id}, {"payload", "parado?"}});
    send(client, ClientMessage::PortalReply{"na fila"});

    // While the owner reads nothing, the connection neither answers the ping nor sends the command.
    std::this_thread::sleep_for(300ms);
    for (const auto& entry : service.received()) {
        EXPECT_NE(entry.at("kind"), "pong");
        EXPECT_NE(entry.at("kind"), "text");
    }

    // Reading all 300 in sequence shows that a full channel delays messages but neither drops nor
    // reorders them.
    for (int i = 0; i < count; ++i) ASSERT_EQ(next_event(client), server_error(std::to_string(i)));
    // Once the owner has drained the channel, the held-back ping and command are both handled.
    // Their relative order is left open, so the check accepts either.
    service.wait_received([](const auto& entries) {
        bool pong = false, text = false;
        for (const auto& e : entries) {
            pong = pong || e.at("kind") == "pong";
            text = text || e.at("kind") == "text";
        }
        return pong && text;
    });
}

TEST_F(SignalClientTest, KeepAliveIsOnForTheConnection) {
    std::uint64_t id = 0;
    SignalClient client = open(id);
    const auto opens = entries_of_kind("open");
    ASSERT_EQ(opens.size(), 1u);
    // The client's port as the service sees it, which is the local port of the client's socket and
    // so identifies its row in the table.
    const unsigned port = opens[0].at("peerPort");
    // /proc/net/tcp lists a socket with keep-alive on with timer kind 2 while it is idle.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the column headings.
    std::getline(table, line);
    bool found = false;
    while (std::getline(table, line)) {
        // Columns are separated by spaces. The local column holds address and port in hexadecimal,
        // so port 8080 appears as 1F90 and has to be read in base 16. State 01 is an established
        // connection.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer;
        fields >> slot >> local >> remote >> state >> queues >> timer;
        // Only the open connection: a closed one of another test that had the same port may linger in
        // TIME_WAIT (state 06).
        if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port || state != "01") continue;
        found = true;
        EXPECT_EQ(timer.substr(0, 2), "02") << line;
    }
    // Without this the test would pass when no row matched at all.
    EXPECT_TRUE(found);
}

// The service's socket of the connection from local port `port`, duplicated into this process; -1
// when it cannot be had (no such socket, or no right to take another process's descriptors).
int service_socket_from(pid_t service, unsigned port) {
    // The process descriptor is only needed to copy file descriptors out of the service, and it is
    // closed before returning.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, service, 0));
    if (process < 0) return -1;
    int found = -1;
    std::error_code error;
    // With the error code argument, a directory that cannot be opened gives an empty loop instead
    // of an exception, and the function returns -1.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(service) + "/fd", error)) {
        // Entries in this directory are named after descriptor numbers, so the file name converts
        // straight into the number to copy. The copy is a separate descriptor, and closing it
        // leaves the service's own one open.
        const int fd = static_cast<int>(
            ::syscall(SYS_pidfd_getfd, process, std::atoi(entry.path().filename().c_str()), 0));
        if (fd < 0) continue;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        // Fails for descriptors that are not connected sockets, which are then closed and passed
        // over. Seen from the service, the peer port is the client's local port.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            found = fd;
            break;
        }
        ::close(fd);
    }
    ::close(process);
    // The caller owns the descriptor and has to close it.
    return found;
}

// The local service sends each message at once, not after the acknowledgement of the one before it
// (a request's acceptance to the guest and then to the host, a signal after another).
TEST_F(SignalClientTest, TheServiceSendsWithoutWaitingForAcknowledgements) {
    std::uint64_t id = 0;
    SignalClient client = open(id);
    const auto opens = entries_of_kind("open");
    ASSERT_EQ(opens.size(), 1u);
    const int fd = service_socket_from(service.pid(), opens[0].at("peerPort"));
    // Copying another process's descriptors depends on permissions of the machine, so a refusal
    // skips the test instead of failing it.
    if (fd < 0) GTEST_SKIP() << "the service's socket cannot be taken here";
    int no_delay = 0;
    socklen_t size = sizeof no_delay;
    // The copy refers to the same socket, so the option read here is the one the service set on
    // its side.
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
    ::close(fd);
    EXPECT_NE(no_delay, 0);
}

TEST_F(SignalClientTest, SecureConnectionsVerifyTheCertificateAndTheName) {
    testing::TempDir folder;
    // The certificate must both chain to a trusted anchor and match the host dialled. The first
    // case fails on trust although the address matches, the second on the name although the
    // certificate is trusted.
    const struct {
        const char* subject_alt_name;
        bool trusted;
        bool accepted;
        const char* host = "127.0.0.1";
        // Stays empty when dialling an address, because TLS server names carry host names only,
        // not IP literals.
        const char* server_name = "";  // what the client names in its handshake
    } cases[] = {
        {"IP:127.0.0.1", false, false},
        {"DNS:elsewhere.invalid", true, false},
        {"IP:127.0.0.1", true, true},
        {"DNS:localhost", true, true, "localhost", "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subject_alt_name) + (c.trusted ? " trusted" : " untrusted"));
        testing::TlsWebSocketServer server(c.subject_alt_name);
        const auto anchors = folder.path() / "anchors.pem";
        // Rewritten for each case, since every case starts a server of its own. The file exists in
        // the untrusted case too; only the environment variable decides whether the client uses
        // it.
        std::ofstream(anchors) << server.certificate_pem();
        if (c.trusted) {
            ::setenv("SSL_CERT_FILE", anchors.c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
        const std::string url = "wss://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/signal";
        SignalClient client = connect_to(url);
        if (c.accepted) {
            EXPECT_EQ(next_event(client), connected);
            EXPECT_EQ(server.server_name(), c.server_name);
            EXPECT_TRUE(client.commands.send_blocking(std::nullopt));
            EXPECT_EQ(events_until_end(client), std::vector<SignalEvent>{});
        } else {
            // A rejected certificate looks to the owner like any other failed attempt, and
            // Connected is never reported.
            EXPECT_EQ(events_until_end(client), (std::vector<SignalEvent>{connect_failed, closed}));
        }
        ::unsetenv("SSL_CERT_FILE");
    }
}

}  // namespace
}  // namespace corvane
