/*
 * Runs a guest's connection attempt and a device status probe against a fake service connection,
 * with a harness that collects events and session commands and has a hand-moved clock. A test
 * starts a task, pushes service messages into the connection, then reads what the task sends back
 * and what it posts. An attempt connects, joins and is accepted before it serves a session. The
 * busy flag is shared with other sessions of the computer, so it is looked at and changed on both
 * sides.
 */
#include <gtest/gtest.h>

#include "engine/guest_connect_task.hpp"
#include "engine_harness.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

const Uuid host_device = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

class GuestConnectTest : public ::testing::Test {
protected:
    // With connect set, the join is read here and kept, so later reads of conn begin after it;
    // otherwise the connection is left unopened for tests of that stage. The presence of a
    // password makes it a request to the manager. A loop may call this again once the earlier task
    // is done.
    void start(std::optional<std::string> password, std::optional<std::string> access_code, bool connect = true) {
        auto [cancel_tx, cancel_rx] = make_oneshot<CancelSignal>();
        cancel.emplace(std::move(cancel_tx));
        GuestConnectInputs inputs{"123456789", std::move(password), std::move(access_code), h.sink, busy,
                                  std::move(cancel_rx), attempt};
        task.emplace(h.runtime, run_guest_connect_task(std::move(inputs), h.services));
        conn = std::move(*h.service.next_connection());
        if (connect) {
            conn.push(SignalEvent::Connected{});
            join = conn.next_message<ClientMessage::GuestJoin>();
        }
    }

    // The session ID is new at each call, so a repeated acceptance names another session than the
    // running one.
    Uuid accept() {
        Uuid session = Uuid::random();
        conn.server(ServerMessage::RequestAccepted{session, "S-9", host_device, "Caixa 2", "7731", Permissions{true, true, false, false}});
        return session;
    }

    // The close request, then GuestFinished, naming the attempt, as the last event.
    void expect_finished() {
        // An empty read stands for the close request, so a message sent before it would fail here.
        // Tests use this to show that no join went out.
        EXPECT_FALSE(conn.next().has_value());
        EXPECT_EQ(h.expect<EngineEvent::GuestFinished>().attempt, attempt);
        EXPECT_TRUE(task->done());
    }

    SessionCommand recorded() { return h.recorded(); }

    void TearDown() override {
        // Dropping the handle ends an attempt that still waits, but not a running session, so a
        // test that starts one must end it before this check.
        cancel.reset();
        if (task) {
            EXPECT_TRUE(task->done());
        }
    }

    EngineHarness h;
    SessionBusyFlag busy = make_session_busy_flag();
    const std::uint64_t attempt = 17;
    std::optional<OneshotSender<CancelSignal>> cancel;
    std::optional<SpawnedTask> task;
    FakeConnection conn;
    ClientMessage::GuestJoin join;
};

TEST_F(GuestConnectTest, AcceptedAttemptStartsTheSessionAndServesItsSignalsUntilTheServiceEndsIt) {
    start(std::nullopt, "k7m4qp");
    EXPECT_EQ(join, (ClientMessage::GuestJoin{"123456789", std::nullopt, "k7m4qp"}));
    conn.server(ServerMessage::RequestWaiting{Uuid::random()});
    auto waiting = h.expect<EngineEvent::GuestStatus>();
    EXPECT_EQ(waiting.text, guest_text::waiting);
    EXPECT_EQ(waiting.level, NoticeLevel::Info);

    const std::vector<IceServer> turn{IceServer{{"turn:127.0.0.1:3478"}, "u", "p"}};
    // Sent before the acceptance, because the session gets the ICE servers known when it starts.
    conn.server(ServerMessage::TurnCredentials{turn});
    Uuid session = accept();
    auto start = h.expect<EngineEvent::SessionStarted>().start;
    EXPECT_EQ(h.session_ice(), turn);
    EXPECT_EQ(start.role, SessionRole::Guest);
    EXPECT_FALSE(start.unattended);
    EXPECT_EQ(start.session_id, session);
    EXPECT_EQ(start.permissions, (Permissions{true, true, false, false}));
    EXPECT_EQ(start.session_code, "S-9");
    EXPECT_TRUE(busy->load());
    {
        // The list is filled by the task's side, hence the lock. It is released at the end of the
        // block, before the test waits on the task again.
        std::lock_guard lock(h.mutex);
        ASSERT_EQ(h.remembered.size(), 1u);
        EXPECT_EQ(h.remembered[0].code, "S-9");
        EXPECT_EQ(h.remembered[0].name, "Caixa 2");
        EXPECT_EQ(h.remembered[0].device_id, host_device);
    }

    // The signal of another session is dropped: the first one recorded must be "a". The two that
    // match keep their order.
    conn.server(ServerMessage::Signal{Uuid::random(), Json{{"candidate", "other"}}});
    conn.server(ServerMessage::Signal{session, Json{{"candidate", "a"}}});
    conn.server(ServerMessage::Signal{session, Json{{"candidate", "b"}}});
    EXPECT_EQ(std::get<SessionCommand::Signal>(recorded().value).payload, (Json{{"candidate", "a"}}));
    EXPECT_EQ(std::get<SessionCommand::Signal>(recorded().value).payload, (Json{{"candidate", "b"}}));

    // A second acceptance is ignored: "session:end" would end the running session.
    accept();
    EXPECT_TRUE(conn.quiet());
    EXPECT_TRUE(h.no_event());
    EXPECT_TRUE(busy->load());

    // A connection error while the session runs is not shown. If it were, its text would be read
    // below in place of the service's.
    conn.push(SignalEvent::Error{"falha ao escrever"});
    conn.server(ServerMessage::Error{"Dispositivo ocupado"});
    EXPECT_EQ(h.expect<EngineEvent::GuestStatus>().text, "Dispositivo ocupado");

    conn.server(ServerMessage::SessionEnded{});
    EXPECT_EQ(std::get<SessionCommand::Ended>(recorded().value).reason, "Sessão encerrada.");
    EXPECT_FALSE(conn.next().has_value());
    // The session's end and the attempt's end come from two tasks.
    bool finished = false, ended = false;
    for (int i = 0; i < 2; ++i) {
        auto event = h.next_event();
        finished |= std::holds_alternative<EngineEvent::GuestFinished>(event.value);
        ended |= std::holds_alternative<EngineEvent::SessionEnded>(event.value);
    }
    EXPECT_TRUE(finished && ended);
    EXPECT_FALSE(busy->load());
}

// The reason is compared exactly, so "Code" and "code " count as ordinary refusals. "code" wins
// over the password; otherwise a password that is present, even an empty one, selects the
// manager's text.
TEST_F(GuestConnectTest, RefusalTextDependsOnTheExactReasonAndTheManagerPassword) {
    struct Row {
        std::optional<std::string> password;
        std::optional<std::string> reason;
        std::string_view text;
    } rows[] = {
        {std::nullopt, "code", guest_text::wrong_code},
        {"senha", "code", guest_text::wrong_code},
        {std::nullopt, "Code", guest_text::user_refused},
        {std::nullopt, "code ", guest_text::user_refused},
        {std::nullopt, std::nullopt, guest_text::user_refused},
        {"", std::nullopt, guest_text::manager_refused},
        {"senha", "consent", guest_text::manager_refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        start(row.password, std::nullopt);
        conn.server(ServerMessage::RequestWaiting{Uuid::random()});
        EXPECT_EQ(h.expect<EngineEvent::GuestStatus>().text,
                  row.password ? guest_text::waiting_manager : guest_text::waiting);
        conn.server(ServerMessage::RequestRejected{row.reason});
        auto status = h.expect<EngineEvent::GuestStatus>();
        EXPECT_EQ(status.text, row.text);
        EXPECT_EQ(status.level, NoticeLevel::Error);
        expect_finished();
    }
}

TEST_F(GuestConnectTest, CancelBeforeTheConnectionSendsNoJoin) {
    start(std::nullopt, "ABC", false);
    // Sent before the connection opens; the empty read in expect_finished() shows that no join
    // came before the close request.
    cancel->send(CancelSignal{});
    EXPECT_EQ(h.expect<EngineEvent::GuestStatus>().text, guest_text::cancelled);
    expect_finished();
}

TEST_F(GuestConnectTest, DroppingTheCancelHandleCancelsToo) {
    start(std::nullopt, "ABC");
    // As long as no session runs, a destroyed sender counts as a cancel.
    cancel.reset();
    EXPECT_EQ(h.expect<EngineEvent::GuestStatus>().text, guest_text::cancelled);
    expect_finished();
}

// The interface lets go of the cancel handle when the session starts: the session goes on, still
// served by the attempt's connection, until the service ends it.
TEST_F(GuestConnectTest, DroppingTheCancelHandleOnceTheSessionRunsKeepsIt) {
    start(std::nullopt, "ABC");
    const Uuid session = accept();
    h.expect<EngineEvent::SessionStarted>();
    // The wait for SessionStarted above matters: dropped earlier, the handle would cancel the
    // attempt.
    cancel.reset();
    conn.server(ServerMessage::Signal{session, Json{{"candidate", "a"}}});
    EXPECT_EQ(std::get<SessionCommand::Signal>(recorded().value).payload, (Json{{"candidate", "a"}}));
    EXPECT_TRUE(h.no_event());
    EXPECT_FALSE(task->done());
    conn.server(ServerMessage::SessionEnded{});
    EXPECT_EQ(std::get<SessionCommand::Ended>(recorded().value).reason, "Sessão encerrada.");
    EXPECT_FALSE(conn.next().has_value());
    // GuestFinished and the session's end, in either order.
    bool finished = false;
    for (int i = 0; i < 2; ++i)
        finished |= std::holds_alternative<EngineEvent::GuestFinished>(h.next_event().value);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(task->done());
}

TEST_F(GuestConnectTest, CancelDuringTheSessionEndsTheSession) {
    start("senha", std::nullopt);
    accept();
    EXPECT_TRUE(h.expect<EngineEvent::SessionStarted>().start.unattended);
    // A signal that is sent ends the session, where a dropped handle leaves it running.
    cancel->send(CancelSignal{});
    EXPECT_EQ(std::get<SessionCommand::Ended>(recorded().value).reason, "Sessão encerrada por você.");
    EXPECT_FALSE(conn.next().has_value());
    // The attempt posts the cancel text then GuestFinished; the session's end interleaves.
    std::vector<std::string> seen;
    // Three events are due. The two of the attempt are collected in the order they arrive; the
    // session's end is checked but left out of the list, as its place can vary.
    for (int i = 0; i < 3; ++i) {
        auto event = h.next_event();
        if (auto* s = std::get_if<EngineEvent::GuestStatus>(&event.value)) seen.push_back(s->text);
        if (std::holds_alternative<EngineEvent::GuestFinished>(event.value)) seen.push_back("finished");
        if (auto* e = std::get_if<EngineEvent::SessionEnded>(&event.value)) {
            EXPECT_EQ(e->reason, "Sessão encerrada por você.");
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(guest_text::cancelled), "finished"}));
    EXPECT_TRUE(task->done());
}

TEST_F(GuestConnectTest, LosingTheConnectionOrARefusalDuringTheSessionEndsIt) {
    for (bool refusal : {false, true}) {
        start(std::nullopt, "ABC");
        accept();
        h.expect<EngineEvent::SessionStarted>();
        // After a refusal the connection is still open, so the task must ask for the close; a
        // Closed event leaves nothing to close.
        if (refusal) {
            conn.server(ServerMessage::RequestRejected{std::nullopt});
            EXPECT_EQ(std::get<SessionCommand::Ended>(recorded().value).reason, "Sessão encerrada.");
            EXPECT_FALSE(conn.next().has_value());
        } else {
            conn.push(SignalEvent::Closed{});
            EXPECT_EQ(std::get<SessionCommand::Ended>(recorded().value).reason,
                      "A conexão com o serviço Corvane foi encerrada.");
        }
        EXPECT_TRUE(task->done());
        // Reads off the session's end, the attempt's end and, after a refusal, one event more, so
        // that the next round starts with none waiting.
        for (int i = 0; i < 2 + (refusal ? 1 : 0); ++i) h.next_event();
        EXPECT_FALSE(busy->load());
    }
}

TEST_F(GuestConnectTest, ConnectionFailureIsShownThenTheAttemptFinishes) {
    start(std::nullopt, "ABC", false);
    // This text is the one shown; the Closed that follows brings GuestFinished and no second
    // status.
    conn.push(SignalEvent::Error{"Não foi possível conectar ao serviço Corvane. Verifique a internet."});
    conn.push(SignalEvent::Closed{});
    auto status = h.expect<EngineEvent::GuestStatus>();
    EXPECT_EQ(status.text, "Não foi possível conectar ao serviço Corvane. Verifique a internet.");
    EXPECT_EQ(status.level, NoticeLevel::Error);
    h.expect<EngineEvent::GuestFinished>();
    EXPECT_TRUE(task->done());
}

TEST_F(GuestConnectTest, AnotherSessionOfThisComputerRefusesTheAttemptWithAText) {
    // Busy before the connection: no "guest:join" at all.
    busy->store(true);
    start(std::nullopt, "ABC", false);
    conn.push(SignalEvent::Connected{});
    auto status = h.expect<EngineEvent::GuestStatus>();
    EXPECT_EQ(status.text, guest_text::session_open);
    EXPECT_EQ(status.level, NoticeLevel::Error);
    expect_finished();

    // Busy by the time the service accepts: that session is ended at once.
    busy->store(false);
    start(std::nullopt, "ABC");
    // Raised between the join and the acceptance, where a check made on connecting cannot see it,
    // so the flag must be tested again when the service accepts.
    busy->store(true);
    accept();
    conn.next_message<ClientMessage::SessionEnd>();
    EXPECT_EQ(h.expect<EngineEvent::GuestStatus>().text, guest_text::session_open);
    expect_finished();
    // The flag belongs to the other session, so the refused attempt must leave it set.
    EXPECT_TRUE(busy->load());
    busy->store(false);
}

TEST_F(GuestConnectTest, SessionThatEndsByItselfFinishesTheAttempt) {
    start(std::nullopt, "ABC");
    Uuid session = accept();
    auto started = h.expect<EngineEvent::SessionStarted>().start;
    // Ends the session through its own command channel, not the cancel handle. The attempt
    // finishes as a result, so here SessionEnded comes before GuestFinished.
    started.commands.try_send(SessionCommand::EndByUser{});
    auto ended = h.expect<EngineEvent::SessionEnded>();
    EXPECT_EQ(ended.session_id, session);
    EXPECT_EQ(ended.reason, "Sessão encerrada por você.");
    expect_finished();
    EXPECT_FALSE(busy->load());
}

// A probe has no cancel handle and this fixture no TearDown, so each test waits for done() itself
// before it starts another probe or returns.
class ProbeTest : public ::testing::Test {
protected:
    void start(std::optional<Uuid> device_id) {
        task.emplace(h.runtime, probe_device_status(DeviceStatusProbeInputs{"123456789", device_id, h.sink}, h.services));
        conn = std::move(*h.service.next_connection());
    }
    EngineHarness h;
    std::optional<SpawnedTask> task;
    FakeConnection conn;
};

// A code of nine bytes is kept; those of eight and ten are reported as absent, while the name and
// online state of the same answer still count. The code field goes on naming the address that was
// asked for.
TEST_F(ProbeTest, ReportsTheFirstAnswerKeepingOnlyANineByteCode) {
    struct Row {
        std::string code;
        std::optional<std::string> reported;
    } rows[] = {{"987654321", "987654321"}, {"98765432", std::nullopt}, {"9876543210", std::nullopt}};
    for (const auto& row : rows) {
        start(host_device);
        conn.push(SignalEvent::Connected{});
        EXPECT_EQ(conn.next_message<ClientMessage::HostStatus>(), (ClientMessage::HostStatus{"123456789", host_device}));
        conn.server(ServerMessage::HostStatus{row.code, std::nullopt, "Caixa 2", true});
        EXPECT_FALSE(conn.next().has_value());
        auto status = h.expect<EngineEvent::DeviceStatus>();
        EXPECT_EQ(status.code, "123456789");
        EXPECT_EQ(status.reported_code, row.reported);
        EXPECT_EQ(status.name, "Caixa 2");
        EXPECT_TRUE(status.online);
        EXPECT_TRUE(status.finished);
        EXPECT_TRUE(task->done());
    }
}

TEST_F(ProbeTest, ReportsOfflineWhenTheConnectionClosesOrAfterSixSilentSeconds) {
    start(std::nullopt);
    // The error text is not passed on: the next event is the final status, offline and without a
    // name.
    conn.push(SignalEvent::Error{"Não foi possível conectar ao serviço Corvane. Verifique a internet."});
    conn.push(SignalEvent::Closed{});
    auto closed = h.expect<EngineEvent::DeviceStatus>();
    EXPECT_FALSE(closed.online);
    EXPECT_FALSE(closed.name);
    EXPECT_TRUE(task->done());

    start(std::nullopt);
    conn.push(SignalEvent::Connected{});
    EXPECT_FALSE(conn.next_message<ClientMessage::HostStatus>().device_id);
    // The timeout must be registered before the clock moves. One millisecond short of it nothing
    // is posted; at the limit the probe reports offline.
    h.wait_for_timers(1);
    h.clock.advance(PROBE_TIMEOUT - 1ms);
    EXPECT_TRUE(h.no_event());
    h.clock.advance(1ms);
    auto silent = h.expect<EngineEvent::DeviceStatus>();
    EXPECT_FALSE(silent.online);
    EXPECT_FALSE(silent.reported_code);
    EXPECT_TRUE(silent.finished);
    EXPECT_TRUE(task->done());
}

}  // namespace
