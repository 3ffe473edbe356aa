/*
 * Plays the service on a fake connection and the user on a command channel against the task that
 * keeps this computer reachable as a host. Incoming requests are screened, then shown for consent
 * or admitted by the manager password, and a session starts when the service accepts one that was
 * granted. The access code, the pending request, the reconnect delay and the busy flag carry state
 * from one message to the next, so the order of steps in a test matters. Timed waits run on a
 * hand-moved clock, which is advanced once the timer in question is registered.
 */
#include <gtest/gtest.h>

#include "engine/host_task.hpp"
#include "engine_harness.hpp"
#include "platform/access_code.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;
using Decision = ClientMessage::RequestDecision;

namespace {

const Uuid device_id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Permissions all_permissions{true, true, true, true};
const Permissions no_permissions{};

class HostTaskTest : public ::testing::Test {
protected:
    // Reads the two events the task starts with, the first access code and a presence without a
    // code, so later expectations begin after them. The connection left in conn is not connected
    // yet. The test keeps the one command sender and shares the token slot, through which it can
    // see what the task stores.
    void start(std::optional<std::string> token = std::nullopt) {
        auto [tx, rx] = make_unbounded_channel<HostCommand>();
        commands = std::move(tx);
        token_slot = std::make_shared<AgentTokenSlot>(std::move(token));
        HostTaskInputs inputs{device_id, "Recepção", h.sink, std::move(rx), token_slot, busy};
        task.emplace(h.runtime, run_host_task(std::move(inputs), h.services));
        code = h.expect<EngineEvent::AccessCodeChanged>().code;
        EXPECT_FALSE(h.expect<EngineEvent::HostPresence>().code.has_value());
        conn = take_connection();
    }

    FakeConnection take_connection() {
        auto c = h.service.next_connection();
        if (!c) {
            ADD_FAILURE() << "no connection opened";
            return {};
        }
        return std::move(*c);
    }

    // Connected, host:register answered by host:ready.
    void connect(bool renew = false) {
        conn.push(SignalEvent::Connected{});
        auto reg = conn.next_message<ClientMessage::HostRegister>();
        // renew is expected to be true on the first registration after RenewId; a first connection
        // or a plain reconnect registers with false.
        EXPECT_EQ(reg, (ClientMessage::HostRegister{device_id, "Recepção", renew}));
        conn.server(ServerMessage::HostReady{"123456789", device_id, "Recepção"});
        EXPECT_EQ(h.expect<EngineEvent::HostPresence>().code, "123456789");
    }

    // typed is the access code the guest entered, password the manager's; unattended decides which
    // of them counts. The returned ID is the request's and differs from the session ID given at
    // acceptance.
    Uuid request(const std::string& typed, bool unattended = false, const std::string& password = "") {
        Uuid id = Uuid::random();
        conn.server(ServerMessage::RequestIncoming{id, "Suporte TI", unattended, password, typed});
        return id;
    }

    // permissions is what the service claims. Tests pass more than was granted to show that the
    // host's own grant decides.
    void accept_session(const Uuid& session_id, Permissions permissions = all_permissions) {
        conn.server(ServerMessage::RequestAccepted{session_id, "S-1", Uuid::random(), "Técnico", "4821", permissions});
    }

    // A request admitted by the manager password, then accepted by the service.
    SessionStart admit_session(const Uuid& session_id) {
        // The manager password needs no consent, so there is no IncomingRequest to read, but each
        // call adds one password check.
        request("", true, h.right_password);
        EXPECT_TRUE(conn.next_message<Decision>().accept);
        accept_session(session_id);
        return h.expect<EngineEvent::SessionStarted>().start;
    }

    // A request waits, a second one replaces it (the first is refused): returns the second's id.
    Uuid replace_a_request() {
        request(code);
        h.expect<EngineEvent::IncomingRequest>();
        Uuid second = request(code);
        EXPECT_EQ(conn.next_message<Decision>().reason, "replaced");
        EXPECT_EQ(h.expect<EngineEvent::IncomingRequest>().request_id, second);
        return second;
    }

    // Dropping the sender tells the task to end. The clock is then moved in steps of 30 seconds,
    // up to 20 times, so that a task in a timed wait can get past it; each step allows 100 ms of
    // real time. Nothing is checked when no task was started.
    void TearDown() override {
        commands.reset();
        if (!task) return;
        for (int i = 0; i < 20 && !task->done(100ms); ++i) h.clock.advance(30s);
        EXPECT_TRUE(task->done(0ms));
    }

    // First member, so it outlives the task, the connection and the channel ends declared after
    // it.
    EngineHarness h;
    Sender<HostCommand> commands;
    SharedAgentTokenSlot token_slot;
    SessionBusyFlag busy = make_session_busy_flag();
    std::optional<SpawnedTask> task;
    std::string code;
    FakeConnection conn;
};

TEST_F(HostTaskTest, ScreensRequestsInOrderSessionPasswordThenCode) {
    start();
    connect();
    struct Row {
        const char* name;
        bool busy;
        bool unattended;
        std::string password;
        std::string typed;
        bool accept;
        Permissions permissions;
        std::optional<std::string> reason;
        std::optional<std::string_view> notice;  // none: IncomingRequest, or nothing for an admission
        // A running total over the rows, not a count for one: the three rows that reach the
        // password raise it to 1, 2 and 3, and there it stays. The busy rows leave it at 0, since
        // they are refused before the password is looked at.
        int password_checks;
    };
    // A code such as K7M4QP becomes "k7m -4qp": lower case, with a blank and a hyphen after the
    // third character. It must still open the consent prompt.
    std::string lower_spaced = normalize_access_code(code);
    for (auto& c : lower_spaced) c = static_cast<char>(std::tolower(c));
    lower_spaced.insert(3, " -");
    const Row rows[] = {
        {"busy, right code", true, false, "", code, false, no_permissions, std::nullopt, host_text::session_open, 0},
        {"busy, manager", true, true, h.right_password, "", false, no_permissions, std::nullopt, host_text::session_open, 0},
        {"wrong password", false, true, "chute", code, false, no_permissions, std::nullopt, host_text::wrong_password, 1},
        {"empty password", false, true, "", code, false, no_permissions, std::nullopt, host_text::wrong_password, 2},
        {"right password", false, true, h.right_password, "", true, Permissions{true, false, false, false},
         std::nullopt, std::nullopt, 3},
        {"wrong code", false, false, "", "ZZZZZZ", false, no_permissions, "code", host_text::wrong_code, 3},
        {"typed in lower case with blank and hyphen", false, false, "", lower_spaced, true, {}, std::nullopt,
         std::nullopt, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        busy->store(row.busy);
        Uuid id = request(row.typed, row.unattended, row.password);
        // True for the last row alone. A right code leads to the consent prompt, and nothing goes
        // to the service until the user decides.
        if (!row.unattended && !row.busy && !row.reason) {
            auto incoming = h.expect<EngineEvent::IncomingRequest>();
            EXPECT_EQ(incoming.request_id, id);
            EXPECT_EQ(incoming.peer_label, "Suporte TI");
            EXPECT_TRUE(conn.quiet());
            continue;
        }
        // The guest is told a reason just for a wrong code. For a busy host or a wrong password
        // the reason stays empty, and the cause appears in the local notice.
        EXPECT_EQ(conn.next_message<Decision>(), (Decision{id, row.accept, row.permissions, row.reason}));
        if (row.notice) {
            auto notice = h.expect<EngineEvent::Notice>();
            EXPECT_EQ(notice.text, *row.notice);
        } else {
            EXPECT_TRUE(h.no_event());
        }
        EXPECT_EQ(h.password_checks.load(), row.password_checks);
    }
    busy->store(false);
}

TEST_F(HostTaskTest, FifthWrongCodeInARowRotatesTheCodeAndARightCodeResetsTheCount) {
    start();
    connect();
    // Takes the refusals but leaves the notices unread, because the fifth refusal posts other
    // events than the first four.
    auto wrong = [&](int times) {
        for (int i = 0; i < times; ++i) {
            Uuid id = request("AAAAAA");
            EXPECT_EQ(conn.next_message<Decision>().reason, "code");
            (void)id;
        }
    };
    wrong(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::wrong_code);
    // The right code sets the count back to 0 and leaves a request waiting. Three wrong codes
    // before it and four after make seven, yet the code stays, and the wrong ones do not replace
    // the waiting request.
    request(code);
    h.expect<EngineEvent::IncomingRequest>();
    wrong(4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::wrong_code);
    // The fifth in a row: the new code is posted first, then the notice of the change takes the
    // place of the usual wrong-code text.
    wrong(1);
    auto changed = h.expect<EngineEvent::AccessCodeChanged>();
    EXPECT_NE(changed.code, code);
    auto notice = h.expect<EngineEvent::Notice>();
    EXPECT_EQ(notice.text, host_text::code_rotated);
    EXPECT_EQ(notice.level, NoticeLevel::Error);
    request(code);  // the old code no longer opens
    EXPECT_EQ(conn.next_message<Decision>().reason, "code");
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::wrong_code);

    // Four wrong in a row, then a new code on request: the count starts again with it.
    wrong(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::wrong_code);
    // With four already counted, the next wrong code would be the fifth. It brings the plain
    // notice, so a code made on request clears the count too.
    commands.try_send(HostCommand::NewAccessCode{});
    h.expect<EngineEvent::AccessCodeChanged>();
    wrong(1);
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::wrong_code);
}

TEST_F(HostTaskTest, FiveWrongManagerPasswordsLockUnattendedAccessForAMinuteWithoutHashing) {
    start();
    connect();
    for (int i = 0; i < 5; ++i) {
        request("", true, "chute");
        EXPECT_FALSE(conn.next_message<Decision>().accept);
        EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::wrong_password);
    }
    EXPECT_EQ(h.password_checks.load(), 5);
    // During the lock even the right password is refused, with the same decision and notice as a
    // wrong one, and the check count stays at 5.
    Uuid id = request("", true, h.right_password);
    EXPECT_EQ(conn.next_message<Decision>(), (Decision{id, false, no_permissions, std::nullopt}));
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::wrong_password);
    EXPECT_EQ(h.password_checks.load(), 5);

    // Exactly 60 seconds is enough to lift the lock: the right password is checked again, as
    // number 6, and admits.
    h.clock.advance(60s);
    id = request("", true, h.right_password);
    EXPECT_EQ(conn.next_message<Decision>(), (Decision{id, true, Permissions{true, false, false, false}, std::nullopt}));
    EXPECT_EQ(h.password_checks.load(), 6);
}

TEST_F(HostTaskTest, SessionGetsOnlyWhatTheUserGrantedAndEndsWhenTheServiceSaysSo) {
    start();
    connect();
    Uuid first = request(code);
    EXPECT_EQ(h.expect<EngineEvent::IncomingRequest>().request_id, first);
    Uuid second = request(code);  // replaces the first, which is refused so that its guest need not wait
    EXPECT_EQ(conn.next_message<Decision>(), (Decision{first, false, no_permissions, "replaced"}));
    h.expect<EngineEvent::IncomingRequest>();
    // The decision names the replaced request, so it is ignored and the second goes on waiting.
    commands.try_send(HostCommand::Decide{first, true, all_permissions});
    EXPECT_TRUE(conn.quiet());

    // Accepted by the service although nobody here accepted anything: ignored.
    accept_session(Uuid::random());
    EXPECT_TRUE(conn.quiet());
    EXPECT_TRUE(h.no_event());

    // Accepted, then refused: the acceptance no longer counts.
    commands.try_send(HostCommand::Decide{second, true, all_permissions});
    EXPECT_TRUE(conn.next_message<Decision>().accept);
    commands.try_send(HostCommand::Decide{second, false, no_permissions});
    EXPECT_FALSE(conn.next_message<Decision>().accept);
    accept_session(Uuid::random());
    EXPECT_TRUE(h.no_event());

    Permissions granted{true, false, true, false};
    // A refusal by the user does not discard the request on this side: a later consent for the
    // same ID is sent as well, and the latest decision counts.
    commands.try_send(HostCommand::Decide{second, true, granted});
    EXPECT_EQ(conn.next_message<Decision>(), (Decision{second, true, granted, std::nullopt}));

    Uuid session = Uuid::random();
    // The service claims all four permissions; the session must get the two the user granted.
    accept_session(session, all_permissions);
    auto started = h.expect<EngineEvent::SessionStarted>().start;
    EXPECT_EQ(started.session_id, session);
    EXPECT_EQ(started.permissions, granted);
    EXPECT_EQ(started.role, SessionRole::Host);
    EXPECT_FALSE(started.unattended);
    EXPECT_EQ(started.peer_name, "Técnico");
    EXPECT_EQ(started.verification_code, "4821");
    EXPECT_TRUE(started.frame);
    EXPECT_TRUE(busy->load());

    // A second acceptance while the session runs is ignored: "session:end" would end the running one.
    accept_session(Uuid::random());
    EXPECT_TRUE(conn.quiet());
    EXPECT_TRUE(h.no_event());
    EXPECT_TRUE(busy->load());

    // Decide after the acceptance is ignored.
    commands.try_send(HostCommand::Decide{second, true, all_permissions});
    EXPECT_TRUE(conn.quiet());

    conn.server(ServerMessage::SessionEnded{});
    // The host stays on the same connection and registers again without asking for a new ID.
    EXPECT_EQ(conn.next_message<ClientMessage::HostRegister>().renew, false);
    // The host's new code and the session's end come from two tasks, in either order.
    for (int i = 0; i < 2; ++i) {
        auto event = h.next_event();
        if (auto* changed = std::get_if<EngineEvent::AccessCodeChanged>(&event.value)) {
            EXPECT_NE(changed->code, code);
        } else if (auto* ended = std::get_if<EngineEvent::SessionEnded>(&event.value)) {
            EXPECT_EQ(ended->reason, "Sessão encerrada.");
            EXPECT_EQ(ended->session_id, session);
        } else {
            ADD_FAILURE() << "unexpected event " << event.value.index();
        }
    }
    EXPECT_FALSE(busy->load());
}

TEST_F(HostTaskTest, SignalsReachOnlyTheCurrentSession) {
    start();
    connect();
    Uuid session = Uuid::random();
    admit_session(session);
    // The stray signal comes first: were it forwarded, it would be the first command recorded.
    conn.server(ServerMessage::Signal{Uuid::random(), Json{{"candidate", "x"}}});
    conn.server(ServerMessage::Signal{session, Json{{"description", "offer"}}});
    auto forwarded = h.recorded();
    ASSERT_TRUE(std::holds_alternative<SessionCommand::Signal>(forwarded.value));
    EXPECT_EQ(std::get<SessionCommand::Signal>(forwarded.value).payload, (Json{{"description", "offer"}}));
    conn.server(ServerMessage::SessionEnded{});
    auto ended = h.recorded();
    ASSERT_TRUE(std::holds_alternative<SessionCommand::Ended>(ended.value));
    EXPECT_EQ(std::get<SessionCommand::Ended>(ended.value).reason, "Sessão encerrada.");
}

// A session that ends by itself (its user, its peer, a failure, an exception) posts one SessionEnded,
// clears the busy flag and is forgotten by the host: its code is replaced, RenewId works again and the
// next consented request gets a session.
TEST_F(HostTaskTest, SessionThatEndsByItselfOrThrowsIsForgotten) {
    struct Row {
        const char* name;
        SessionBody body;
        std::string_view reason;
    };
    // The harness's own session body is copied into the first row before the loop overwrites
    // run_session, so the table must be built ahead of the loop.
    const Row rows[] = {
        {"ends by itself", h.services.run_session, SESSION_ENDED_BY_YOU_TEXT},
        {"throws", [](SessionTaskInputs in) -> Task<std::string> {
             // Waiting for one command makes the exception come from a running session, after the
             // EndByUser sent below. The lambda captures nothing, so the suspended coroutine
             // depends on its parameter alone.
             co_await in.inbox.recv();
             throw std::runtime_error("falha de teste");
         },
         SESSION_FAILED_TEXT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        h.services.run_session = row.body;
        // The earlier host must be gone before start() replaces its channel and connection, and
        // the session body is swapped before the new host is spawned.
        task.reset();
        start();
        connect();
        Uuid session = Uuid::random();
        admit_session(session).commands.try_send(SessionCommand::EndByUser{});
        auto ended = h.expect<EngineEvent::SessionEnded>();
        EXPECT_EQ(ended.session_id, session);
        EXPECT_EQ(ended.reason, row.reason);
        EXPECT_FALSE(busy->load());
        EXPECT_NE(h.expect<EngineEvent::AccessCodeChanged>().code, code);
        EXPECT_TRUE(h.no_event());

        // RenewId is ignored while a session runs, so the reopened connection shows that the host
        // has let go of the ended one.
        commands.try_send(HostCommand::RenewId{});
        EXPECT_FALSE(conn.next().has_value());
        EXPECT_FALSE(h.expect<EngineEvent::HostPresence>().code);
        conn = take_connection();
        connect(true);
        admit_session(Uuid::random());
        EXPECT_TRUE(conn.quiet());
        // The host's end drops the new session's inbox, which ends it too.
        commands.reset();
        EXPECT_FALSE(conn.next().has_value());
        EXPECT_TRUE(task->done());
        h.skip_to<EngineEvent::SessionEnded>();
        EXPECT_FALSE(busy->load());
    }
}

TEST_F(HostTaskTest, ManagerPasswordAdmitsControlOnlyWithoutConsent) {
    start();
    connect();
    Uuid id = request("", true, h.right_password);
    EXPECT_TRUE(conn.next_message<Decision>().accept);
    // Though the service names all permissions, admission by password grants the first and no
    // other.
    accept_session(Uuid::random(), all_permissions);
    auto started = h.expect<EngineEvent::SessionStarted>().start;
    EXPECT_EQ(started.permissions, (Permissions{true, false, false, false}));
    EXPECT_TRUE(started.unattended);
    (void)id;
}

TEST_F(HostTaskTest, WaitingRequestEndedByTheServiceIsReportedAsRefused) {
    start();
    connect();
    Uuid id = request(code);
    h.expect<EngineEvent::IncomingRequest>();
    commands.try_send(HostCommand::Decide{id, true, all_permissions});
    conn.next_message<Decision>();
    // No session has started, so the end is charged to the consented request: it is reported at
    // Info level and the host registers again. The request's ID then counts for nothing.
    conn.server(ServerMessage::SessionEnded{});
    auto notice = h.expect<EngineEvent::Notice>();
    EXPECT_EQ(notice.text, host_text::request_refused);
    EXPECT_EQ(notice.level, NoticeLevel::Info);
    EXPECT_FALSE(conn.next_message<ClientMessage::HostRegister>().renew);
    commands.try_send(HostCommand::Decide{id, true, all_permissions});
    EXPECT_TRUE(conn.quiet());
    // The consent given before the end no longer admits a session.
    accept_session(Uuid::random());
    EXPECT_TRUE(h.no_event());
}

// The guest of a replaced request may leave before the service reads the refusal: the service's end
// of that request, which names none, then comes after the new request.
TEST_F(HostTaskTest, AnEndJustAfterAReplacementIsTheReplacedRequestsOwn) {
    start();
    connect();
    Uuid second = replace_a_request();
    // The end is charged to the replaced request, so the host registers again without a notice.
    // The decision below shows that the second request still waits.
    conn.server(ServerMessage::SessionEnded{});
    EXPECT_FALSE(conn.next_message<ClientMessage::HostRegister>().renew);
    EXPECT_TRUE(h.no_event());

    commands.try_send(HostCommand::Decide{second, true, all_permissions});
    EXPECT_EQ(conn.next_message<Decision>(), (Decision{second, true, all_permissions, std::nullopt}));
    Uuid session = Uuid::random();
    accept_session(session);
    EXPECT_EQ(h.expect<EngineEvent::SessionStarted>().start.session_id, session);
}

TEST_F(HostTaskTest, ASecondEndOrOneLongAfterAReplacementEndsTheNewRequest) {
    start();
    connect();
    Uuid second = replace_a_request();
    conn.server(ServerMessage::SessionEnded{});
    conn.next_message<ClientMessage::HostRegister>();
    // The first end used up the allowance for the replaced request, so this one hits the new
    // request: a notice is posted and its ID no longer counts.
    conn.server(ServerMessage::SessionEnded{});
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::request_refused);
    conn.next_message<ClientMessage::HostRegister>();
    commands.try_send(HostCommand::Decide{second, true, all_permissions});
    EXPECT_TRUE(conn.quiet());

    second = replace_a_request();
    // Five seconds after the replacement, even the first end is no longer put down to the replaced
    // request.
    h.clock.advance(5s);
    conn.server(ServerMessage::SessionEnded{});
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::request_refused);
    conn.next_message<ClientMessage::HostRegister>();
    commands.try_send(HostCommand::Decide{second, true, all_permissions});
    EXPECT_TRUE(conn.quiet());
}

TEST_F(HostTaskTest, ReconnectWaitsDoubleUpToThirtySecondsAndResetOnConnected) {
    start();
    // Closes the connection and checks that the next one opens after exactly the expected wait:
    // none a millisecond before, one at the limit. The new connection is left unconnected, so a
    // further call counts as another failure.
    auto lose_and_measure = [&](std::chrono::seconds expected) {
        conn.push(SignalEvent::Closed{});
        EXPECT_FALSE(h.expect<EngineEvent::HostPresence>().code);
        auto notice = h.expect<EngineEvent::Notice>();
        EXPECT_EQ(notice.text, host_text::connection_lost);
        // The delay must be registered before the clock moves, or it would be counted from the
        // later time.
        h.wait_for_timers(1);
        h.clock.advance(expected - 1ms);
        EXPECT_FALSE(h.service.next_connection(40ms).has_value()) << expected.count();
        h.clock.advance(1ms);
        EXPECT_FALSE(h.expect<EngineEvent::HostPresence>().code);
        conn = take_connection();
    };
    // The wait doubles from 1 second; after 16 it would be 32 but is held at 30.
    for (int s : {1, 2, 4, 8, 16, 30, 30}) lose_and_measure(std::chrono::seconds(s));
    connect();
    lose_and_measure(1s);
    // A new connection is not connected yet: its failure is shown.
    conn.push(SignalEvent::Error{"Tempo esgotado ao conectar ao serviço Corvane."});
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, "Tempo esgotado ao conectar ao serviço Corvane.");
    // The connection opened after the 1-second wait did not get connected, so the doubling goes on
    // to 2.
    lose_and_measure(2s);
}

TEST_F(HostTaskTest, ConnectionErrorIsShownOnlyBeforeConnectingAndSessionsEndWithTheConnection) {
    start();
    conn.push(SignalEvent::Error{"Tempo esgotado ao conectar ao serviço Corvane."});
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, "Tempo esgotado ao conectar ao serviço Corvane.");
    connect();
    // Once connected, an error posts nothing by itself; it is the Closed event that brings a
    // notice.
    conn.push(SignalEvent::Error{"falha ao escrever"});
    EXPECT_TRUE(h.no_event());

    request(code);
    auto id = h.expect<EngineEvent::IncomingRequest>().request_id;
    commands.try_send(HostCommand::Decide{id, true, all_permissions});
    conn.next_message<Decision>();
    accept_session(Uuid::random());
    h.expect<EngineEvent::SessionStarted>();
    conn.push(SignalEvent::Closed{});
    // The loss also posts events of the host itself, which can come first and are passed over.
    EXPECT_EQ(h.skip_to<EngineEvent::SessionEnded>().reason, "A conexão com o serviço Corvane foi encerrada.");

}

TEST_F(HostTaskTest, RenewReopensAtOnceForgettingTheOldConnectionUnlessASessionRuns) {
    start();
    connect();
    // Sent before the renewal so that the later session can show the servers were forgotten.
    conn.server(ServerMessage::TurnCredentials{{IceServer{{"turn:127.0.0.1:3478"}, "u", "p"}}});
    Uuid waiting = request(code);
    h.expect<EngineEvent::IncomingRequest>();
    commands.try_send(HostCommand::RenewId{});
    EXPECT_FALSE(conn.next().has_value());  // the close request
    EXPECT_FALSE(h.expect<EngineEvent::HostPresence>().code);
    conn = take_connection();
    connect(true);
    commands.try_send(HostCommand::Decide{waiting, true, all_permissions});
    EXPECT_TRUE(conn.quiet());  // the consent prompt belonged to the old connection

    // Only the first registration after the renewal asks for a new ID.
    conn.push(SignalEvent::Closed{});
    EXPECT_FALSE(h.expect<EngineEvent::HostPresence>().code);
    EXPECT_EQ(h.expect<EngineEvent::Notice>().text, host_text::connection_lost);
    h.wait_for_timers(1);
    h.clock.advance(1s);
    conn = take_connection();
    conn.push(SignalEvent::Connected{});
    EXPECT_FALSE(conn.next_message<ClientMessage::HostRegister>().renew);

    request(code);
    // The presence event of the reconnect is still unread here and is passed over. No host:ready
    // was sent on this connection, yet requests are already taken.
    auto id = h.skip_to<EngineEvent::IncomingRequest>().request_id;
    commands.try_send(HostCommand::Decide{id, true, all_permissions});
    conn.next_message<Decision>();
    accept_session(Uuid::random());
    h.expect<EngineEvent::SessionStarted>();
    EXPECT_TRUE(h.session_ice().empty());  // the ICE servers came with the old connection
    // While the session runs the renewal is ignored: no close request and no new connection, as
    // closing would cut the session off.
    commands.try_send(HostCommand::RenewId{});
    EXPECT_TRUE(conn.quiet());
    EXPECT_FALSE(h.service.next_connection(40ms).has_value());
}

TEST_F(HostTaskTest, InventoryIsQueuedBeforeTheFirstRegistrationThenSentEveryHalfHour) {
    start("token-agente");
    auto first = conn.next_message<ClientMessage::DeviceInventory>();
    EXPECT_EQ(first.agent_token, "token-agente");
    EXPECT_EQ(first.inventory["hostname"], "estacao");

    // Connecting registers and then sends a newly collected inventory behind the one queued before
    // the connection opened, which makes two collections.
    conn.push(SignalEvent::Connected{});
    conn.next_message<ClientMessage::HostRegister>();
    conn.next_message<ClientMessage::DeviceInventory>();
    EXPECT_EQ(h.collections.load(), 2);

    // The timer has to be registered first. One second short of the interval nothing may go out.
    h.wait_for_timers(1);
    h.clock.advance(INVENTORY_INTERVAL - 1s);
    EXPECT_TRUE(conn.quiet());
    h.clock.advance(1s);
    conn.next_message<ClientMessage::DeviceInventory>();

    // Without a token the timer still runs, but nothing is collected or sent when it is due, so
    // the count stays at 3.
    commands.try_send(HostCommand::ForgetAgentToken{});
    h.wait_for_timers(1);
    EXPECT_TRUE(conn.quiet());
    h.clock.advance(INVENTORY_INTERVAL);
    EXPECT_TRUE(conn.quiet());
    EXPECT_EQ(h.collections.load(), 3);
}

TEST_F(HostTaskTest, EnrolmentStoresTheTokenUploadsAndReports) {
    start();
    connect();
    commands.try_send(HostCommand::Enroll{"ABC-123"});
    EXPECT_EQ(conn.next_message<ClientMessage::DeviceEnroll>(),
              (ClientMessage::DeviceEnroll{"ABC-123", device_id, "Recepção"}));

    // A failure without a message gets the default text, while an empty message is passed on as it
    // is. Neither stores a token or collects an inventory.
    conn.server(ServerMessage::DeviceEnrolled{false, std::nullopt, std::nullopt});
    auto failed = h.expect<EngineEvent::EnrollResult>();
    EXPECT_EQ(failed.message, host_text::enrol_failed);
    EXPECT_FALSE(failed.ok);
    conn.server(ServerMessage::DeviceEnrolled{false, std::nullopt, std::string()});
    EXPECT_EQ(h.expect<EngineEvent::EnrollResult>().message, "");
    EXPECT_FALSE(token_slot->get());
    EXPECT_EQ(h.collections.load(), 0);

    conn.server(ServerMessage::DeviceEnrolled{true, std::string("tok-1"), std::nullopt});
    // The upload already carries the new token, so the token has to be stored before the inventory
    // is sent.
    EXPECT_EQ(conn.next_message<ClientMessage::DeviceInventory>().agent_token, "tok-1");
    auto ok = h.expect<EngineEvent::EnrollResult>();
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.message, host_text::enrolled);
    EXPECT_EQ(ok.agent_token, "tok-1");

    // Success without a token keeps the previous one.
    conn.server(ServerMessage::DeviceEnrolled{true, std::nullopt, std::nullopt});
    EXPECT_EQ(conn.next_message<ClientMessage::DeviceInventory>().agent_token, "tok-1");
    // The result names a token only if this answer brought one, even though the upload used the
    // kept one.
    EXPECT_FALSE(h.expect<EngineEvent::EnrollResult>().agent_token);
}

TEST_F(HostTaskTest, PortalMessagesAreRelayedAndAnswered) {
    start();
    connect();
    // An empty sender name is shown as "Gestor"; a given one is kept.
    conn.server(ServerMessage::PortalMessage{"m1", "Reinicie, por favor", ""});
    auto message = h.expect<EngineEvent::PortalMessage>();
    EXPECT_EQ(message.from, "Gestor");
    EXPECT_EQ(message.body, "Reinicie, por favor");
    conn.server(ServerMessage::PortalMessage{"m2", "Oi", "Ana"});
    EXPECT_EQ(h.expect<EngineEvent::PortalMessage>().from, "Ana");
    commands.try_send(HostCommand::PortalReply{"Feito"});
    EXPECT_EQ(conn.next_message<ClientMessage::PortalReply>().body, "Feito");
    conn.server(ServerMessage::Error{"Serviço indisponível"});
    auto notice = h.expect<EngineEvent::Notice>();
    EXPECT_EQ(notice.text, "Serviço indisponível");
    EXPECT_EQ(notice.level, NoticeLevel::Error);
    commands.try_send(HostCommand::NewAccessCode{});
    EXPECT_NE(h.expect<EngineEvent::AccessCodeChanged>().code, code);
}

TEST_F(HostTaskTest, DroppingEveryCommandSenderClosesTheConnectionAndEnds) {
    start();
    connect();
    // start() moved the one sender into commands, so this closes the channel. The host then asks
    // to close the connection and ends without the clock being moved.
    commands.reset();
    EXPECT_FALSE(conn.next().has_value());
    EXPECT_TRUE(task->done());
}

}  // namespace
