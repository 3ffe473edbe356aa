#pragma once
// Shared pieces of the engine task tests: a runtime with a manual clock, the fake service and the
// interface's end of the event channel.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "engine/engine_events.hpp"
#include "engine/engine_services.hpp"
#include "engine/session_task.hpp"
#include "fake_signal_service.hpp"

namespace corvane::testing {

// A session that only waits for its end, as the tasks that start one see it: its first event, then
// SessionEnded with the parent's reason, or "session:end" sent on the user's end.
inline Task<void> stand_in_session(SessionTaskInputs inputs) {
    EngineEvent connecting = EngineEvent::Session{SessionEvent::ConnectionText{"Conectando computadores…"}, inputs.session_id};
    forward_engine_event(inputs.sink, std::move(connecting));
    std::string reason = "Sessão encerrada.";
    while (auto command = co_await inputs.inbox.recv()) {
        if (auto* ended = std::get_if<SessionCommand::Ended>(&command->value)) {
            reason = ended->reason;
            break;
        }
        if (std::holds_alternative<SessionCommand::EndByUser>(command->value)) {
            std::optional<ClientMessage> end = ClientMessage::SessionEnd{};
            co_await inputs.signal.send(std::move(end));
            reason = "Sessão encerrada por você.";
            break;
        }
    }
    inputs.busy->store(false);
    EngineEvent ended = EngineEvent::SessionEnded{reason, inputs.session_id};
    forward_engine_event(inputs.sink, std::move(ended));
}

class EngineHarness {
public:
    EngineHarness() {
        auto [tx, rx] = make_unbounded_channel<EngineEvent>();
        events = std::move(rx);
        sink = make_engine_event_sink(std::move(tx), [] {}, [](bool) {});
        services.clock = &clock;
        services.blocking_pool = &runtime.blocking_pool();
        services.connect_signal = service.connector();
        services.verify_unattended_password = [this](std::string password) {
            ++password_checks;
            return password == right_password;
        };
        services.remember_saved_session = [this](std::string code, std::string name, std::optional<Uuid> id) {
            std::lock_guard lock(mutex);
            remembered.push_back({std::move(code), std::move(name), id});
        };
        services.collect_inventory = [this](std::uint64_t at) {
            ++collections;
            Inventory inventory;
            inventory.hostname = "estacao";
            inventory.collected_at = at;
            return inventory;
        };
        services.run_session = [](SessionTaskInputs inputs) { return stand_in_session(std::move(inputs)); };
    }

    // Waits for the next event, failing the test after two seconds.
    EngineEvent next_event() {
        auto event = events.recv_blocking_for(std::chrono::seconds(2));
        if (!event) {
            ADD_FAILURE() << "no event";
            return EngineEvent::GuestFinished{};
        }
        return std::move(*event);
    }
    template <class E>
    E expect() {
        auto event = next_event();
        auto* e = std::get_if<E>(&event.value);
        if (!e) {
            ADD_FAILURE() << "unexpected event, variant " << event.value.index();
            return E{};
        }
        return std::move(*e);
    }
    // Skips other events until one of type E.
    template <class E>
    E skip_to() {
        for (int i = 0; i < 50; ++i) {
            auto event = next_event();
            if (auto* e = std::get_if<E>(&event.value)) return std::move(*e);
        }
        ADD_FAILURE() << "event never came";
        return E{};
    }
    bool no_event(std::chrono::milliseconds wait = std::chrono::milliseconds(60)) {
        return !events.recv_blocking_for(wait).has_value();
    }
    void wait_for_timers(std::size_t count) {
        for (int i = 0; i < 2000 && clock.pending_timers() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(clock.pending_timers(), count);
    }

    struct Remembered {
        std::string code;
        std::string name;
        std::optional<Uuid> device_id;
    };

    ManualClock clock;
    Runtime runtime{2, 2};
    FakeSignalService service;
    EngineServices services;
    EngineEventSink sink;
    Receiver<EngineEvent> events;
    std::string right_password = "segredo-do-gestor";
    std::atomic<int> password_checks{0};
    std::atomic<int> collections{0};
    std::mutex mutex;
    std::vector<Remembered> remembered;
};

// Runs `task` on the harness's runtime; done() tells when it has returned.
class SpawnedTask {
public:
    SpawnedTask(Runtime& runtime, Task<void> task) {
        auto [tx, rx] = make_oneshot<bool>();
        done_ = std::move(rx);
        runtime.spawn([](Task<void> task, OneshotSender<bool> done) -> Task<void> {
            co_await std::move(task);
            done.send(true);
        }(std::move(task), std::move(tx)));
    }
    bool done(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        if (finished_) return true;
        finished_ = done_.recv_blocking_for(wait).has_value();
        return finished_;
    }

private:
    Receiver<bool> done_;
    bool finished_ = false;
};

}  // namespace corvane::testing

namespace corvane::testing {

// A session body that hands every command it receives to the test and ends like the real one.
inline Task<void> recording_session(Sender<SessionCommand> record, SessionTaskInputs inputs) {
    std::string reason = "Sessão encerrada.";
    while (auto command = co_await inputs.inbox.recv()) {
        (void)record.try_send(*command);
        if (auto* ended = std::get_if<SessionCommand::Ended>(&command->value)) {
            reason = ended->reason;
            break;
        }
    }
    inputs.busy->store(false);
    EngineEvent ended = EngineEvent::SessionEnded{reason, inputs.session_id};
    forward_engine_event(inputs.sink, std::move(ended));
}

}  // namespace corvane::testing
