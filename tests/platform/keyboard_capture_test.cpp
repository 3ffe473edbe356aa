// The keyboard capture's decisions, release watcher, forwarder and start-up, driven by synthetic key
// events of the kind a system hook reports.

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread_name.hpp"
#include "platform/key_codes.hpp"
#include "platform/keyboard_capture_harness.hpp"
#include "platform/keyboard_capture_threads.hpp"

namespace corvane {
namespace {

using testing::key_text;
using testing::PrivateLog;
using testing::RecordingSession;
using Keys = std::vector<std::string>;

// Builds the event from the key's name through the table. An unknown name fails the test but still
// returns, with scan code 0, so the caller runs on.
KeyboardEvent key(std::string_view name, bool down) {
    const auto position = code_to_scan_code(name);
    EXPECT_TRUE(position) << name;
    // The third value is true for a release, hence the negation.
    return {position ? position->scan : 0u, position && position->extended, !down, false};
}

KeyboardEvent injected(KeyboardEvent event) {
    event.injected = true;
    return event;
}

// Joins the counters into one text, so that a case can state them as "1/0/1" and a failure shows
// all three.
std::string counted(const KeyboardHookCounters& counters) {
    return std::to_string(counters.events) + "/" + std::to_string(counters.injected) + "/" +
           std::to_string(counters.background);
}

// A registry on its own, with the receiving end of its captured keys.
struct RegistryFixture : ::testing::Test {
    std::shared_ptr<KeyboardRegistry> registry = std::make_shared<KeyboardRegistry>();
    // Shared with the registry: storing a value here switches capture for the next event without a
    // reset.
    SharedFlag capture = make_shared_flag(true);
    Receiver<CapturedKey> captured;

    // Gives the registry a new channel and the conditions under which keys are captured. The table
    // test also calls it by hand for every fresh registry.
    void SetUp() override {
        auto [tx, rx] = make_unbounded_channel<CapturedKey>();
        registry->reset(std::move(tx), capture);
        registry->set_window_in_front(true);
        captured = std::move(rx);
    }
    // Takes the keys out without waiting, so each call returns what came since the call before.
    Keys sent() {
        Keys out;
        while (auto key = captured.try_recv()) out.push_back(key_text(key->code, key->down));
        return out;
    }
};

TEST_F(RegistryFixture, WhatTheHookSwallowsAndWhatItPasses) {
    struct Case {
        const char* what;
        bool capture;
        bool in_front;
        bool has_sender;
        KeyboardEvent event;
        KeyVerdict verdict;
        Keys sent;
        const char* counted;  // events/injected/background
    };
    // A key is swallowed only when capture is on, the window is in front, a channel exists, the
    // event is not injected and the table knows its position. AltGr's extra Control arrives as
    // 0x21D, which is in no table entry; cut to 0x1D it would be sent as a real Control. All
    // events are counted, also those passed on.
    const Case cases[] = {
        {"captured press", true, true, true, key("KeyA", true), KeyVerdict::Swallow, {"KeyA down"}, "1/0/0"},
        {"captured release", true, true, true, key("KeyA", false), KeyVerdict::Swallow, {"KeyA up"}, "1/0/0"},
        {"capture off", false, true, true, key("Tab", true), KeyVerdict::Pass, {}, "1/0/0"},
        {"another window in front", true, false, true, key("Tab", true), KeyVerdict::Pass, {}, "1/0/1"},
        {"injected", true, true, true, injected(key("KeyA", true)), KeyVerdict::Pass, {}, "1/1/0"},
        {"AltGr's synthetic Control", true, true, true, {0x21D, false, false, false}, KeyVerdict::Pass, {}, "1/0/0"},
        {"AltGr itself", true, true, true, key("AltRight", true), KeyVerdict::Swallow, {"AltRight down"}, "1/0/0"},
        {"media key (play/pause)", true, true, true, {0x22, true, false, false}, KeyVerdict::Pass, {}, "1/0/0"},
        {"Print Screen", true, true, true, key("PrintScreen", true), KeyVerdict::Swallow, {"PrintScreen down"},
         "1/0/0"},
        {"no capture channel", true, true, false, key("KeyA", true), KeyVerdict::Pass, {}, "1/0/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counters start from zero only in a new registry.
        registry = std::make_shared<KeyboardRegistry>();
        SetUp();
        // Has to follow SetUp, which puts the window in front again and would undo the case's
        // setting.
        capture->store(c.capture);
        registry->set_window_in_front(c.in_front);
        if (!c.has_sender) registry->reset({}, capture);

        EXPECT_EQ(registry->hook_event(c.event), c.verdict);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(counted(registry->counters()), c.counted);
    }
}

// Pressed keys are remembered once however often they repeat, so one release clears KeyA after two
// presses. A release with no press before it is still swallowed and sent on.
TEST_F(RegistryFixture, ReleasesOnlyWhatIsStillPressedAndOnlyOnce) {
    for (const char* name : {"ShiftLeft", "KeyA", "KeyA"}) registry->hook_event(key(name, true));  // A repeats
    registry->hook_event(key("KeyA", false));
    registry->hook_event(key("ControlRight", false));  // pressed before the capture began
    EXPECT_EQ(sent(), (Keys{"ShiftLeft down", "KeyA down", "KeyA down", "KeyA up", "ControlRight up"}));

    // ShiftLeft is the only key still held. Sending its release also forgets it, which is why the
    // second call sends nothing.
    registry->release_pressed();
    EXPECT_EQ(sent(), (Keys{"ShiftLeft up"}));
    registry->release_pressed();
    EXPECT_EQ(sent(), Keys{});

    // The real release comes after capture ended: it is the local system's now.
    capture->store(false);
    EXPECT_EQ(registry->hook_event(key("ShiftLeft", false)), KeyVerdict::Pass);
    EXPECT_EQ(sent(), Keys{});
}

// The whole capture as start_keyboard_capture builds it, with a stand-in hook.
struct CapturePipeline : ::testing::Test {
    // Declared first, so the log folder is in place before the other members exist and is removed
    // after they are gone.
    PrivateLog log;
    std::shared_ptr<KeyboardRegistry> registry = std::make_shared<KeyboardRegistry>();
    // Handed to the forwarder from outside, so that several forwarders can share one first-key
    // line.
    SharedFlag first_key_logged = make_shared_flag();
    RecordingSession session;
    KeyboardCaptureState state;

    // Runs the real start-up with the given hook body and keeps the state it returns. The timeout
    // is a parameter so that a test can make the hook late without a long wait.
    void start(KeyboardHookBody hook, Duration ready_timeout = HOOK_READY_TIMEOUT) {
        KeyboardCaptureSetup setup;
        setup.registry = registry;
        setup.hook = std::move(hook);
        setup.ready_timeout = ready_timeout;
        setup.first_key_logged = first_key_logged;
        state = start_keyboard_capture(nullptr, std::move(setup));
    }
    void start_captured() {
        // This hook reports success and returns at once; the tests then play its part by calling
        // hook_event themselves.
        start([](OneshotSender<bool> ready, SharedFlag) { ready.send(true); });
        // state.capture is empty when start-up fell back. The assertion leaves only this helper
        // and not the test that called it.
        ASSERT_TRUE(state.capture);
        state.capture->store(true);
        registry->set_window_in_front(true);
        state.session_commands->fill(session.sender());
    }
    void TearDown() override {
        // The check allows for a test that never reached start.
        if (state.stop) state.stop->store(true);
        registry->reset({}, {});  // ends the forwarder
    }
};

// Follows the path from the registry through the forwarder's thread to the session. The verdicts
// come back at once, while the keys arrive later and are awaited.
TEST_F(CapturePipeline, AltTabReachesTheSessionAsFourKeysInOrder) {
    start_captured();
    for (auto [name, down] : {std::pair{"AltLeft", true}, {"Tab", true}, {"Tab", false}, {"AltLeft", false}})
        EXPECT_EQ(registry->hook_event(key(name, down)), KeyVerdict::Swallow);
    EXPECT_EQ(session.next(4), (Keys{"AltLeft down", "Tab down", "Tab up", "AltLeft up"}));
}

TEST_F(CapturePipeline, KeysHeldWhenCaptureEndsAreReleasedByTheWatcher) {
    struct Case {
        const char* what;
        void (*end)(CapturePipeline&);
    };
    // Lambdas without captures convert to plain function pointers, so each gets the fixture as an
    // argument.
    const Case cases[] = {
        {"capture switched off", [](CapturePipeline& p) { p.state.capture->store(false); }},
        {"window no longer in front", [](CapturePipeline& p) { p.registry->set_window_in_front(false); }},
    };
    start_captured();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has ended one of the two conditions, so both are restored on the same
        // running capture.
        state.capture->store(true);
        registry->set_window_in_front(true);
        // Waiting for the press to arrive first makes sure the key is held when capture ends.
        registry->hook_event(key("ShiftLeft", true));
        ASSERT_EQ(session.next(1), Keys{"ShiftLeft down"});

        const auto ended = std::chrono::steady_clock::now();
        c.end(*this);
        // No release event has been given to the registry, so this one can only come from the
        // watcher. The time is printed but not checked; the limit is the 10 s of next.
        EXPECT_EQ(session.next(1), Keys{"ShiftLeft up"});
        std::cout << c.what << ": release after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended)
                         .count()
                  << " ms\n";
        // The session already has its release, so the user's real one must go to the local system
        // and not be sent twice.
        EXPECT_EQ(registry->hook_event(key("ShiftLeft", false)), KeyVerdict::Pass);
    }
}

TEST_F(CapturePipeline, ThreadNamesAndTheFirstKeyLine) {
    std::promise<std::string> hook_thread;
    start([&](OneshotSender<bool> ready, SharedFlag) {
        hook_thread.set_value(current_thread_name());
        ready.send(true);
    });
    EXPECT_EQ(hook_thread.get_future().get(), "corvane-teclado");

    auto [names_tx, names_rx] = make_unbounded_channel<std::string>();
    // The session's sender runs on the thread that forwards the keys, so its name can be read
    // there and sent back to the test.
    state.session_commands->fill(
        [names_tx](std::string_view, bool) { (void)names_tx.try_send(current_thread_name()); });
    state.capture->store(true);
    registry->set_window_in_front(true);
    registry->hook_event(key("KeyQ", true));
    registry->hook_event(key("KeyQ", false));
    // Waiting for both names also means the handling of the first key is over, so its log line is
    // written before the file is read below.
    EXPECT_EQ(names_rx.recv_blocking_for(std::chrono::seconds(10)), "corvane-teclas");
    EXPECT_EQ(names_rx.recv_blocking_for(std::chrono::seconds(10)), "corvane-teclas");

    // A second forwarder in the same process writes no first-key line of its own.
    KeyForwarder another(make_shared_flag(), make_shared_flag(), nullptr, state.session_commands, first_key_logged);
    another.forward({"KeyW", true});
    EXPECT_EQ(log.lines(), (Keys{"teclado: captura do sistema ativa", "teclado: primeira tecla capturada (KeyQ)"}));
}

// A refusal and a hook that ends in silence must look the same to the caller: no capture flag,
// stop set, and one line in the log.
TEST_F(CapturePipeline, StartUpFallsBackWhenTheHookDoesNotReport) {
    struct Case {
        const char* what;
        KeyboardHookBody hook;
        bool available;
    };
    const Case cases[] = {
        {"ready", [](OneshotSender<bool> ready, SharedFlag) { ready.send(true); }, true},
        {"refused", [](OneshotSender<bool> ready, SharedFlag) { ready.send(false); }, false},
        {"ended without a report", [](OneshotSender<bool>, SharedFlag) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes the place of the fixture's log folder for this case only and puts it back at the
        // end, so lines from earlier cases do not mix in.
        PrivateLog own_log;
        start(c.hook);
        EXPECT_EQ(static_cast<bool>(state.capture), c.available);
        EXPECT_EQ(state.stop->load(), !c.available);
        const char* line = c.available ? "teclado: captura do sistema ativa"
                                       : "teclado: captura do sistema indisponível; usando eventos da janela";
        EXPECT_EQ(own_log.lines(), Keys{line});
        // Needed in the fallback too, as these parts must be there whether or not the hook works.
        ASSERT_TRUE(state.session_commands && state.keyboard_in_view && state.leave_requested);
        // Stops this case's capture before the next start replaces the state that holds its stop
        // flag. GoogleTest calls it once more after the test, which does no harm.
        TearDown();
    }
}

TEST_F(CapturePipeline, AHookThatReportsLateFindsStopSet) {
    std::promise<void> release_hook;
    std::promise<bool> stop_seen;
    start(
        [&, go = release_hook.get_future().share()](OneshotSender<bool> ready, SharedFlag stop) {
            go.wait();
            ready.send(true);
            stop_seen.set_value(stop->load());
        },
        std::chrono::milliseconds(50));
    // Checked while the hook is still waiting, so the result comes from the 50 ms timeout and not
    // from its report.
    EXPECT_FALSE(state.capture);
    EXPECT_EQ(log.lines(), Keys{"teclado: captura do sistema indisponível; usando eventos da janela"});
    release_hook.set_value();
    // Shows that a late success does not bring the capture back and that the hook can see it
    // should end. The wait also keeps the promises alive until the hook has used them.
    EXPECT_TRUE(stop_seen.get_future().get());
}

// The forwarder on its own: what happens to each key.
struct ForwarderFixture : ::testing::Test {
    PrivateLog log;
    RecordingSession session;
    SharedFlag keyboard_in_view = make_shared_flag();
    SharedFlag leave_requested = make_shared_flag();
    std::shared_ptr<SessionKeySlot> slot = std::make_shared<SessionKeySlot>();
    int repaints = 0;
    // Stands last because members are initialised in order and it takes the ones above. forward
    // runs on the test's own thread here, so repaints can be a plain int and queued needs no
    // waiting. The new flag gives each test its own first-key line.
    KeyForwarder forwarder{keyboard_in_view, leave_requested, [this] { ++repaints; }, slot, make_shared_flag()};
};

// With the keyboard in the view, Escape is a command to the program: the press sets the flag and
// asks for one repaint, and neither press nor release reaches the session.
TEST_F(ForwarderFixture, EscapeLeavesCaptureWhileTheViewHoldsTheKeyboard) {
    slot->fill(session.sender());
    keyboard_in_view->store(true);
    forwarder.forward({"Escape", true});
    EXPECT_TRUE(leave_requested->load());
    EXPECT_EQ(repaints, 1);
    forwarder.forward({"Escape", false});
    forwarder.forward({"KeyA", true});
    EXPECT_EQ(session.queued(), Keys{"KeyA down"});

    // The shell left capture before the real release: the watcher's release goes to the session.
    keyboard_in_view->store(false);
    // With the view no longer holding the keyboard, Escape is a key like the others. It is passed
    // on and asks for no repaint.
    forwarder.forward({"Escape", false});
    EXPECT_EQ(session.queued(), Keys{"Escape up"});
    EXPECT_EQ(repaints, 1);
}

// Keys are not kept for a later session: KeyA does not turn up once the slot is filled. It still
// counts as the first captured key, because the log line does not depend on a session.
TEST_F(ForwarderFixture, KeysWithoutASessionAreDropped) {
    forwarder.forward({"KeyA", true});
    slot->fill(session.sender());
    forwarder.forward({"KeyB", true});
    slot->clear();
    forwarder.forward({"KeyC", true});
    EXPECT_EQ(session.queued(), Keys{"KeyB down"});
    EXPECT_EQ(log.lines(), Keys{"teclado: primeira tecla capturada (KeyA)"});
}

}  // namespace
}  // namespace corvane
