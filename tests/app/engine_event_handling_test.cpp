// How engine and session events change the interface state.

#include <gtest/gtest.h>

#include "app/engine_event_handling.hpp"
#include "app_test_env.hpp"
#include "settings/portal_tokens.hpp"
#include "settings/saved_sessions.hpp"

namespace corvane::testing {
namespace {

using app::AppTab;
using E = EngineEvent;

// Fixture for tests that post engine events, run a frame and then look at the interface state, the
// recorded window calls and the commands sent to the session. The effects of an event are checked
// after frame(), not straight after post().
class EngineEventsTest : public AppTest {
protected:
    // A session of `role` whose commands arrive in `commands`.
    SessionStart session_start(SessionRole role, bool unattended = false, std::string peer_name = "") {
        // Each call replaces `commands` with the receiver of a new channel, so the fixture reads
        // the commands of the session built last.
        auto [tx, rx] = make_unbounded_channel<SessionCommand>();
        commands = std::move(rx);
        SessionStart s;
        s.session_code = "482915730";
        s.peer_name = std::move(peer_name);
        s.verification_code = "123456";
        s.commands = std::move(tx);
        s.session_id = Uuid::random();
        s.role = role;
        s.unattended = unattended;
        return s;
    }

    Uuid open_session(SessionRole role, bool unattended = false, std::string peer_name = "") {
        auto start = session_start(role, unattended, std::move(peer_name));
        // The id is copied out before the start is moved into the event; the tests need it to
        // address later events to this session.
        const Uuid id = start.session_id;
        post(E::SessionStarted{std::move(start)});
        frame();
        return id;
    }

    // Takes what is waiting in the channel without blocking, so a second call returns just what
    // was sent since. A refused file shows as "DecideFile t1 -", an accepted one ends in its path.
    // Other commands become "other", so an unexpected one still breaks a comparison with the whole
    // list.
    std::vector<std::string> sent_commands() {
        std::vector<std::string> names;
        while (auto c = commands.try_recv()) {
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, SessionCommand::SendFile>) names.push_back("SendFile " + v.path.string());
                    else if constexpr (std::is_same_v<T, SessionCommand::DecideFile>)
                        names.push_back("DecideFile " + v.id + (v.path ? " " + v.path->string() : std::string(" -")));
                    else names.emplace_back("other");
                },
                c->value);
        }
        return names;
    }

    Receiver<SessionCommand> commands;
};

// The chat counts as in view when three things hold together: its panel is open, the Session tab
// is selected and the window has focus. The first row has all three; each later row takes away
// one, and that is enough to notify.
TEST_F(EngineEventsTest, ChatRaisesANotificationUnlessTheChatIsInView) {
    struct Case {
        bool panel_open;
        AppTab tab;
        bool focused;
        bool notified;
    };
    const Case cases[] = {
        {true, AppTab::Session, true, false},
        {false, AppTab::Session, true, true},
        {true, AppTab::Home, true, true},
        {true, AppTab::Session, false, true},
    };
    for (const auto& c : cases) {
        // Started anew for each row, since the expected counts are 0 or 1 and would be wrong with
        // messages left from the row before.
        start();
        const Uuid id = open_session(SessionRole::Host);
        app->session->chat_panel_open = c.panel_open;
        app->tab = c.tab;
        window.focused = c.focused;
        // Opening the session may already have called the window, so the record is emptied to
        // count what the chat message alone causes.
        window.calls.clear();
        post(E::Session{SessionEvent::ChatReceived{"oi"}, id});
        frame();
        ASSERT_TRUE(app->session);
        SCOPED_TRACE(::testing::Message() << "panel " << c.panel_open << " focused " << c.focused);
        EXPECT_EQ(app->session->chat_messages.size(), 1u);
        EXPECT_FALSE(app->session->chat_messages[0].sent_by_me);
        EXPECT_EQ(app->session->unread_chat_count, c.notified ? 1u : 0u);
        EXPECT_EQ(app->notifications.size(), c.notified ? 1u : 0u);
        EXPECT_EQ(window.count("restore_and_focus"), c.notified ? 1u : 0u);
        if (c.notified) {
            EXPECT_EQ(app->notifications.front().title, "NOVA MENSAGEM");
            EXPECT_EQ(app->notifications.front().sender, "Técnico");
            EXPECT_TRUE(app->notifications.front().chat);
            EXPECT_FALSE(app->notifications.front().reply);
        }
    }
}

TEST_F(EngineEventsTest, AFloodOfChatKeepsTheNewestMessagesAndOneNotificationButCountsEveryMessage) {
    start();
    const Uuid id = open_session(SessionRole::Host);
    window.focused = false;
    window.calls.clear();
    // A notification that is not a chat stands first, to show that the chat's single notice
    // neither replaces it nor merges with it.
    app->notifications.push_back(app::Notification{"MENSAGEM DO GESTOR", "Gestor", "Bom dia", std::string(), false});
    // 25 messages over the limit: numbers 0 to 24 fall out of the history, so the oldest one kept
    // is "mensagem 25" and chat_dropped is 25. The unread count still covers the whole flood.
    const std::size_t flood = app::chat_history_limit + 25;
    for (std::size_t i = 0; i < flood; ++i)
        post(E::Session{SessionEvent::ChatReceived{"mensagem " + std::to_string(i)}, id});
    frame();
    ASSERT_TRUE(app->session);
    EXPECT_EQ(app->session->unread_chat_count, flood);
    ASSERT_EQ(app->notifications.size(), 2u) << "the manager's message, then one notice for the whole chat";
    EXPECT_EQ(app->notifications.back().text, "mensagem " + std::to_string(flood - 1)) << "the newest message";
    EXPECT_TRUE(app->notifications.back().chat);
    // The window is brought forward when the notice first appears; later messages update its text
    // without calling the window again.
    EXPECT_EQ(window.count("restore_and_focus"), 1u);

    ASSERT_EQ(app->session->chat_messages.size(), app::chat_history_limit);
    EXPECT_EQ(app->session->chat_dropped, 25u);
    EXPECT_EQ(app->session->chat_messages.front().text, "mensagem 25");
    EXPECT_EQ(app->session->chat_messages.back().text, "mensagem " + std::to_string(flood - 1));

    // Once the notice is gone, the next message raises a new one.
    app->notifications.pop_back();
    // With the chat notice removed, this message makes a new one beside the manager's and brings
    // the window forward a second time. The unread count goes on from the flood, as removing the
    // notice does not mark anything as read.
    post(E::Session{SessionEvent::ChatReceived{"mais uma"}, id});
    frame();
    ASSERT_EQ(app->notifications.size(), 2u);
    EXPECT_EQ(app->notifications.back().text, "mais uma");
    EXPECT_EQ(window.count("restore_and_focus"), 2u);
    EXPECT_EQ(app->session->unread_chat_count, flood + 1);
}

TEST_F(EngineEventsTest, AChatOnTheViewingSideNamesTheRemoteDevice) {
    start();
    const Uuid named = open_session(SessionRole::Guest, false, "Caixa 2");
    post(E::Session{SessionEvent::ChatReceived{"oi"}, named});
    frame();
    EXPECT_EQ(app->notifications.back().sender, "Caixa 2");

    // This start takes the place of the running session, and without a peer name the sender falls
    // back to a general label.
    const Uuid unnamed = open_session(SessionRole::Guest);
    post(E::Session{SessionEvent::ChatReceived{"oi"}, unnamed});
    frame();
    EXPECT_EQ(app->notifications.back().sender, "Dispositivo remoto");
}

// An attended host session switches to its tab, shows a notice with the code in groups of three
// (482915730 becomes 482 915 730) and asks for attention. An unattended one does none of this, and
// its end is just as quiet.
TEST_F(EngineEventsTest, AnAttendedHostSessionShowsItselfAnUnattendedOneStaysQuiet) {
    start();
    open_session(SessionRole::Host);
    EXPECT_EQ(app->tab, AppTab::Session);
    ASSERT_TRUE(app->session->notice);
    EXPECT_EQ(app->session->notice->text, "Sessão 482 915 730 autorizada.");
    EXPECT_EQ(app->session->notice->level, NoticeLevel::Info);
    EXPECT_EQ(window.count("request_attention"), 1u);
    EXPECT_EQ(app->session->device_label, "Este dispositivo");
    EXPECT_EQ(app->session->control_label, "DESLIGADO");

    start();
    // A status set beforehand shows whether the unattended session touches it: "antes" must still
    // be there after the end, in place of the reason the end event carries.
    app->set_status("antes", NoticeLevel::Success);
    window.calls.clear();
    const Uuid id = open_session(SessionRole::Host, true);
    EXPECT_EQ(app->tab, AppTab::Home);
    EXPECT_FALSE(app->session->notice);
    EXPECT_EQ(window.count("request_attention"), 0u);

    post(E::SessionEnded{"Sessão encerrada pelo técnico.", id});
    frame();
    EXPECT_FALSE(app->session);
    EXPECT_TRUE(app->last_session_unattended);
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->text, "antes");
}

// An Error notice also becomes the host error while there is neither a support ID nor a session.
// The test walks through the states in turn: no ID, in a session, ID known, ID withdrawn.
TEST_F(EngineEventsTest, AnErrorNoticeWithoutAnIdIsTheHostErrorToo) {
    start();
    post(E::Notice{"Sem conexão com o serviço Corvane. Tentando novamente…", NoticeLevel::Error});
    frame();
    ASSERT_TRUE(app->host_error);
    EXPECT_EQ(app->host_error->text, "Sem conexão com o serviço Corvane. Tentando novamente…");
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Error);

    // A notice during a session goes to the session; an ID clears the host error.
    const Uuid id = open_session(SessionRole::Guest);
    // Emptied so that the check below proves the notice went to the session and not to the status
    // line as well.
    app->status_message.reset();
    post(E::Notice{"falhou", NoticeLevel::Error});
    frame();
    EXPECT_FALSE(app->status_message);
    EXPECT_EQ(app->session->notice->text, "falhou");
    post(E::HostPresence{"482915730"});
    frame();
    EXPECT_FALSE(app->host_error);
    EXPECT_EQ(app->support_id, "482915730");

    // With an ID known, an Error notice leaves the host card alone.
    post(E::SessionEnded{"fim", id});
    post(E::Notice{"outra falha", NoticeLevel::Error});
    frame();
    EXPECT_FALSE(app->host_error);
    EXPECT_EQ(app->status_message->text, "outra falha");

    // Renewing: the ID goes away, the next Error notice is the host's error again.
    post(E::HostPresence{std::nullopt});
    // Both notices are handled in the same frame: the Info one comes last but must not replace the
    // host error.
    post(E::Notice{"sem rede", NoticeLevel::Error});
    post(E::Notice{"só informação", NoticeLevel::Info});
    frame();
    EXPECT_FALSE(app->support_id);
    ASSERT_TRUE(app->host_error);
    EXPECT_EQ(app->host_error->text, "sem rede");
}

TEST_F(EngineEventsTest, AProbeAnswerWithANewCodeRewritesTheSavedSessions) {
    // "é" takes two bytes in UTF-8, so this name has 100 characters in 200 bytes. Cut at 80
    // characters it keeps 160 bytes; a cut at 80 bytes would keep just 40 characters.
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "é";
    write_file(R"({"savedSessions":[)"
               R"({"code":"111222333","deviceId":null,"name":"","lastUsed":5},)"
               R"({"code":"444555666","deviceId":null,"name":"Balcão","lastUsed":4},)"
               R"({"code":"111222333","deviceId":null,"name":"Já tem","lastUsed":3}]})");
    start();
    // The first code is the one asked about, the second the code the device has now. Two saved
    // entries carry the old code, one of them without a name.
    post(E::DeviceStatus{"111222333", "999888777", long_name, true, true});
    frame();

    // Both entries with the old code get the new one and stay separate, with order and last use
    // kept. The reported name fills the empty name but does not overwrite "Já tem".
    const auto saved = read_saved_sessions(load_settings());
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].code, "999888777");
    EXPECT_EQ(saved[0].name, long_name.substr(0, 80 * std::string("é").size())) << "80 characters, not bytes";
    EXPECT_EQ(saved[0].last_used, 5u);
    EXPECT_EQ(saved[1].code, "444555666");
    EXPECT_EQ(saved[1].name, "Balcão");
    EXPECT_EQ(saved[2].code, "999888777");
    EXPECT_EQ(saved[2].name, "Já tem");
    EXPECT_EQ(app->saved_sessions, saved);
    // The presence entry is kept under the new code, with nothing left under the old one.
    ASSERT_TRUE(app->presence.count("999888777"));
    EXPECT_TRUE(app->presence["999888777"].online);
    EXPECT_FALSE(app->presence.count("111222333"));

    // The same code only updates the presence map.
    const std::string before = read_file();
    post(E::DeviceStatus{"444555666", "444555666", "Outro", false, true});
    // An answer without a current code is still noted under the code that was asked about.
    post(E::DeviceStatus{"123123123", std::nullopt, std::nullopt, false, true});
    frame();
    EXPECT_EQ(read_file(), before);
    EXPECT_FALSE(app->presence["444555666"].online);
    EXPECT_TRUE(app->presence["444555666"].probed);
    EXPECT_TRUE(app->presence.count("123123123"));
    EXPECT_FALSE(app->presence["123123123"].code);
}

// An end event acts on the running session only if it carries that session's id. The dialog, full
// screen and command slot are set up first, so that the late end can be seen to leave the dialog
// and the slot alone and the real end to clear everything.
TEST_F(EngineEventsTest, TheEndOfAnotherSessionLeavesTheRunningOneAlone) {
    start();
    const Uuid running = open_session(SessionRole::Guest);
    app->modal = app::dialog::SendFile{"/tmp/a", ""};
    app->full_screen = true;
    // The clock moves one second past this check, so finding last_presence_check equal to the
    // clock at the end means that a new check ran.
    app->last_presence_check = clock.now();
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(app->session_command_slot->get());

    post(E::SessionEnded{"antiga", Uuid::random()});
    frame();
    EXPECT_TRUE(app->session);
    EXPECT_TRUE(app->session_command_slot->get()) << "a late end must not silence the running session";
    EXPECT_TRUE(app->modal);
    EXPECT_FALSE(app->status_message);

    post(E::SessionEnded{"Sessão encerrada.", running});
    frame();
    EXPECT_FALSE(app->session);
    EXPECT_FALSE(app->session_command_slot->get());
    EXPECT_EQ(app->tab, AppTab::Home);
    EXPECT_FALSE(app->modal);
    EXPECT_FALSE(app->full_screen);
    EXPECT_EQ(window.count("leave_full_screen"), 1u);
    EXPECT_EQ(app->status_message->text, "Sessão encerrada.");
    EXPECT_EQ(app->status_message->level, NoticeLevel::Info);
    // The presence probes run again on this Home frame.
    EXPECT_EQ(app->last_presence_check, clock.now());
}

// With no session open there is no id to compare, so an end with an unknown id still empties the
// slot. It shows no status message.
TEST_F(EngineEventsTest, AnEndWithNoSessionOpenEmptiesTheSlot) {
    start();
    auto [tx, rx] = make_unbounded_channel<SessionCommand>();
    app->session_command_slot->set(tx);
    post(E::SessionEnded{"fim", Uuid::random()});
    frame();
    EXPECT_FALSE(app->session_command_slot->get());
    EXPECT_FALSE(app->status_message);
}

TEST_F(EngineEventsTest, RequestsConnectsAndFilesFollowTheirEvents) {
    start();
    post(E::IncomingRequest{"Convidado", Uuid::random()});
    frame();
    ASSERT_TRUE(app->pending_request);
    EXPECT_EQ(app->pending_request->peer_label, "Convidado");
    EXPECT_EQ(app->pending_request->switches, (Permissions{true, true, false, false}));
    EXPECT_EQ(window.count("restore_and_focus"), 1u);
    EXPECT_EQ(window.count("request_attention"), 1u);

    // The attempt number 4 stands both in the pending entry and in the connect request;
    // GuestFinished carries the same number to clear that entry.
    app->pending_connect.emplace(app::PendingConnect{
        4, app->engine().connect({"482915730", std::nullopt, "ABC234", 4}, app->event_sink(), app->session_active)});
    post(E::GuestStatus{"Pedido enviado.", NoticeLevel::Info});
    post(E::GuestFinished{4});
    frame();
    EXPECT_FALSE(app->pending_connect);
    EXPECT_EQ(app->status_message->text, "Pedido enviado.");
    EXPECT_FALSE(engine->connects.at(0).cancel.try_recv()) << "dropping the attempt's signal does not fire it";

    // Without a session the file events are dropped; with one they become commands, but only the
    // answers of dialogs that this session opened: one left open from an ended session is dropped.
    const Uuid ended = Uuid::random();
    // No session is open yet, so these two answers must leave no command behind for the session
    // opened next.
    post(E::FileToSendChosen{"/tmp/relatorio.pdf", ended});
    post(E::SaveTargetChosen{"t1", std::nullopt, ended});
    frame();
    open_session(SessionRole::Guest);
    EXPECT_FALSE(app->pending_request);
    const Uuid current = app->session->session_id;
    post(E::FileToSendChosen{"/tmp/antigo.pdf", ended});
    post(E::SaveTargetChosen{"t0", std::filesystem::path("/tmp/antigo.txt"), ended});
    post(E::FileToSendChosen{"/tmp/relatorio.pdf", current});
    post(E::SaveTargetChosen{"t1", std::nullopt, current});
    post(E::SaveTargetChosen{"t2", std::filesystem::path("/tmp/b.txt"), current});
    frame();
    // The answers with the ended session's id are missing, and the rest keep the order in which
    // they were posted. A target without a path is sent as a refusal, and its notice remains after
    // the following file is accepted.
    EXPECT_EQ(sent_commands(),
              (std::vector<std::string>{"SendFile /tmp/relatorio.pdf", "DecideFile t1 -", "DecideFile t2 /tmp/b.txt"}));
    EXPECT_EQ(app->session->notice->text, "Arquivo recusado: nenhum destino escolhido.");
}

// A failed result keeps the dialog open and puts the error in place of its progress text, so the
// user can try again. A successful one closes it, marks the computer enrolled and stores the agent
// token, which is read back from the settings.
TEST_F(EngineEventsTest, AnEnrolmentResultClosesTheDialogOrShowsItsError) {
    start();
    app->modal = app::dialog::Enrol{"ABCDEFGHI", "Registrando…"};
    post(E::EnrollResult{"Código inválido.", std::nullopt, false});
    frame();
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<app::dialog::Enrol>(*app->modal).message, "Código inválido.");
    EXPECT_EQ(app->status_message->level, NoticeLevel::Error);
    EXPECT_FALSE(app->enrolled);

    post(E::EnrollResult{"Dispositivo registrado no portal do gestor.", "agente-123", true});
    frame();
    EXPECT_FALSE(app->modal);
    EXPECT_TRUE(app->enrolled);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Success);
    EXPECT_EQ(portal_agent_token(load_settings()), "agente-123");
}

// Both events arrive in the same frame and are told apart by session id: the foreign connection
// text leaves the initial text in place, while the control status of the open session is applied.
TEST_F(EngineEventsTest, SessionEventsOfAnotherSessionAreDropped) {
    start();
    open_session(SessionRole::Guest);
    post(E::Session{SessionEvent::ConnectionText{"outra"}, Uuid::random()});
    post(E::Session{SessionEvent::ControlStatus{"ATIVO", true, true}, app->session->session_id});
    frame();
    EXPECT_EQ(app->session->connection_text, "Conectando computadores…");
    EXPECT_EQ(app->session->control_label, "ATIVO");
    EXPECT_TRUE(app->session->control_active);

    // A button held when control goes inactive must be forgotten, or the state would still count
    // it as pressed after the pause.
    app->session->held_buttons = {MouseButton::Left};
    post(E::Session{SessionEvent::ControlStatus{"PAUSADO", false, true}, app->session->session_id});
    frame();
    EXPECT_TRUE(app->session->held_buttons.empty());
}

}  // namespace
}  // namespace corvane::testing
