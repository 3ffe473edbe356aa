#pragma once
// Shared pieces of the engine task tests: a runtime with a manual clock, the fake service and the
// interface's end of the event channel.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "engine/engine_events.hpp"
#include "engine/engine_services.hpp"
#include "engine/session_task.hpp"
#include "fake_signal_service.hpp"

namespace corvane::testing {

struct SessionRecorder {
    Sender<std::vector<IceServer>> ice_servers;  // each session's, as it starts
    Sender<SessionCommand> commands;             // every command a session receives
};

// A session body that hands what it gets to the test and ends like the stand-in: on the parent's
// Ended, on EndByUser or when its inbox closes.
inline Task<std::string> recording_session(SessionRecorder record, SessionTaskInputs inputs) {
    (void)record.ice_servers.try_send(inputs.ice_servers);
    while (auto command = co_await inputs.inbox.recv()) {
        (void)record.commands.try_send(*command);
        if (auto* ended = std::get_if<SessionCommand::Ended>(&command->value)) co_return std::move(ended->reason);
        if (std::holds_alternative<SessionCommand::EndByUser>(command->value))
            co_return std::string(SESSION_ENDED_BY_YOU_TEXT);
    }
    co_return std::string(SESSION_ENDED_TEXT);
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
        SessionRecorder recorder;
        std::tie(recorder.commands, session_record) = make_unbounded_channel<SessionCommand>();
        std::tie(recorder.ice_servers, session_ice_servers) = make_unbounded_channel<std::vector<IceServer>>();
        services.run_session = [recorder](SessionTaskInputs in) { return recording_session(recorder, std::move(in)); };
    }

    // The next item of `source`, or `fallback` and a failure of the test after two seconds.
    template <class T>
    static T next_of(Receiver<T>& source, const char* missing, T fallback) {
        auto item = source.recv_blocking_for(std::chrono::seconds(2));
        if (!item) {
            ADD_FAILURE() << missing;
            return fallback;
        }
        return std::move(*item);
    }

    // The ICE servers the next session was given.
    std::vector<IceServer> session_ice() { return next_of(session_ice_servers, "no session started", {}); }
    // The next command a session received.
    SessionCommand recorded() {
        return next_of<SessionCommand>(session_record, "session received nothing", SessionCommand::ReleaseInputs{});
    }
    // The next event.
    EngineEvent next_event() { return next_of<EngineEvent>(events, "no event", EngineEvent::GuestFinished{}); }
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
    // Skips other events until one of type E (for which `match` holds, when given).
    template <class E>
    E skip_to(const std::function<bool(const E&)>& match = {}) {
        for (int i = 0; i < 50; ++i) {
            auto event = next_event();
            auto* e = std::get_if<E>(&event.value);
            if (e && (!match || match(*e))) return std::move(*e);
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
    // What the sessions were given and received, in order (the default session body records them).
    Receiver<SessionCommand> session_record;
    Receiver<std::vector<IceServer>> session_ice_servers;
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
