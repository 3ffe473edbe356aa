/*
 * Sends a table of engine events through a sink and checks four effects of each: the text added to
 * the log, the raise of the window, the place in the queue and the repaint. One loop compares the
 * table's expectations with what the sink's callbacks, the channel and the log file show. The log
 * is read under a temporary APPDATA, so that variable is set before the first event is forwarded.
 * A second test closes the receiving end first and counts the repaints alone.
 */
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/engine_events.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;

namespace {

// `line` is the expected log text without its leading time, or nullopt when the event must leave
// the log untouched. `raises` tells whether the raise callback must run.
struct Case {
    const char* name;
    EngineEvent event;
    std::optional<std::string> line;
    bool raises;
};

std::vector<Case> cases() {
    Uuid id = Uuid::random();
    return {
        {"notice success", EngineEvent::Notice{"Tudo certo.", NoticeLevel::Success}, "Success: Tudo certo.", false},
        {"notice error", EngineEvent::Notice{"Falhou.", NoticeLevel::Error}, "Error: Falhou.", false},
        {"guest status", EngineEvent::GuestStatus{"Aguarde.", NoticeLevel::Info}, "Info: Aguarde.", false},
        {"connection text", EngineEvent::Session{SessionEvent::ConnectionText{"Conectado"}, id}, "estado: Conectado",
         false},
        {"session notice", EngineEvent::Session{SessionEvent::Notice{"Oi", NoticeLevel::Error}, id}, "sessão Error: Oi",
         false},
        {"screen status live", EngineEvent::Session{SessionEvent::ScreenStatus{"Tela ativa", true}, id},
         "tela (true): Tela ativa", false},
        {"screen status idle", EngineEvent::Session{SessionEvent::ScreenStatus{"Parada", false}, id},
         "tela (false): Parada", false},
        {"session ended", EngineEvent::SessionEnded{"Sessão encerrada.", id}, "fim: Sessão encerrada.", false},
        {"chat", EngineEvent::Session{SessionEvent::ChatReceived{"olá"}, id}, std::nullopt, true},
        {"detail", EngineEvent::Session{SessionEvent::DetailText{"50%"}, id}, std::nullopt, false},
        {"portal message", EngineEvent::PortalMessage{"Gestor", "oi"}, std::nullopt, true},
        {"incoming request", EngineEvent::IncomingRequest{"Maria", id}, std::nullopt, true},
        {"guest finished", EngineEvent::GuestFinished{}, std::nullopt, false},
        {"host presence", EngineEvent::HostPresence{"123456789"}, std::nullopt, false},
        {"access code", EngineEvent::AccessCodeChanged{"ABCDEF"}, std::nullopt, false},
        {"device status", EngineEvent::DeviceStatus{"123456789", std::nullopt, std::nullopt, false, true}, std::nullopt,
         false},
        {"enroll result", EngineEvent::EnrollResult{"ok", std::nullopt, true}, std::nullopt, false},
    };
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ForwardEngineEvent, LogsRaisesQueuesAndRepaintsAsFixedPerEvent) {
    corvane::testing::TempDir dir;
    // Copied into a string before setenv runs, because setenv may invalidate the text getenv
    // points to.
    std::string previous = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
    ::setenv("APPDATA", dir.path().c_str(), 1);
    auto log_path = dir.path() / "Corvane" / "corvane.log";

    auto [tx, rx] = make_unbounded_channel<EngineEvent>();
    int repaints = 0;
    std::vector<bool> raises;
    // The window is raised only once the event is queued: a frame that sees the raise must find the
    // request that caused it, or it takes the window off the top again at once.
    std::optional<EngineEvent> queued_at_raise;
    auto sink = make_engine_event_sink(tx, [&] { ++repaints; }, [&](bool on_top) {
        raises.push_back(on_top);
        queued_at_raise = rx.try_recv();
    });

    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A log that does not exist yet counts as empty, so the first logged event is measured
        // like the later ones.
        auto before = std::filesystem::exists(log_path) ? read_file(log_path) : std::string();
        repaints = 0;
        raises.clear();
        queued_at_raise.reset();
        forward_engine_event(sink, c.event);

        EXPECT_EQ(repaints, 1);
        // Exactly one call with true, or no call: a second call or a false would make the vectors
        // differ.
        EXPECT_EQ(raises, c.raises ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(queued_at_raise.has_value(), c.raises);
        // For a raising event the callback has already taken the event off the queue, so only the
        // others are still waiting in rx. Either way the queue is empty again for the next case.
        auto queued = c.raises ? std::move(queued_at_raise) : rx.try_recv();
        ASSERT_TRUE(queued.has_value());
        // Compares the kind of event only; its fields are not checked here.
        EXPECT_EQ(queued->value.index(), c.event.value.index());

        auto after = std::filesystem::exists(log_path) ? read_file(log_path) : std::string();
        // The log only grows, so whatever lies past the old length was written by this one event.
        std::string added = after.substr(before.size());
        if (c.line) {
            // "<seconds> <line>\n"
            auto space = added.find(' ');
            ASSERT_NE(space, std::string::npos);
            // Cuts at the first space only, so the spaces inside a text such as "Info: Aguarde."
            // stay in the comparison.
            EXPECT_EQ(added.substr(space + 1), *c.line + "\n");
        } else {
            EXPECT_EQ(added, "");
        }
    }
    ::setenv("APPDATA", previous.c_str(), 1);
}

TEST(ForwardEngineEvent, AfterTheInterfaceIsGoneEachPostStillRepaintsOnce) {
    auto [tx, rx] = make_unbounded_channel<EngineEvent>();
    int repaints = 0;
    auto sink = make_engine_event_sink(tx, [&] { ++repaints; }, [](bool) {});
    // With the receiver closed the events have nowhere to go. One event of a kind that raises the
    // window and one that does not must still give a repaint each, two in total.
    rx.close();
    forward_engine_event(sink, EngineEvent::HostPresence{});
    forward_engine_event(sink, EngineEvent::PortalMessage{"Gestor", "x"});
    EXPECT_EQ(repaints, 2);
}
