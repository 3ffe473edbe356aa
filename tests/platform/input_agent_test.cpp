/*
 * Tests the input agent at two levels, both with a fake injector whose script the test shares to
 * plant failures and read the calls that succeeded. The state tests carry out commands directly on
 * the test's own thread. The agent tests start the real thread and send commands through its
 * channel; they wait for the fake injector's destruction before reading the calls, because the
 * releases made at shutdown are recorded only just before it.
 */
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread_name.hpp"
#include "platform/input_agent.hpp"
#include "platform/input_agent_state.hpp"
#include "platform/fake_injector.hpp"

namespace corvane {
namespace {

using testing::FakeInjector;
using testing::InjectorCall;
using testing::InjectorScript;
using testing::MovedTo;
using testing::Pressed;
using testing::Turned;
using testing::Typed;

// The expected texts show these codes in decimal: 0x1E is 30, 0x1D is 29, and the extended 0x48 is
// "72e".
constexpr KeyScanCode key_a{0x1E, false};
constexpr KeyScanCode control_left{0x1D, false};
constexpr KeyScanCode arrow_up{0x48, true};

// Turns a call into text so that whole sequences can be compared and a mismatch can be read.
// std::to_string prints six decimals, hence "1919.000000". The last std::get relies on the three
// other alternatives being ruled out above, and would throw for a newly added one.
std::string describe(const InjectorCall& call) {
    if (auto* m = std::get_if<MovedTo>(&call))
        return "move " + std::to_string(m->position.x) + "," + std::to_string(m->position.y);
    if (auto* p = std::get_if<Pressed>(&call))
        return "button " + std::to_string(static_cast<int>(p->button)) + (p->down ? " down" : " up");
    if (auto* t = std::get_if<Turned>(&call))
        return std::string(t->axis == WheelAxis::Vertical ? "vertical " : "horizontal ") + std::to_string(t->amount);
    auto& k = std::get<Typed>(call);
    return "key " + std::to_string(k.key.scan) + (k.key.extended ? "e" : "") + (k.down ? " down" : " up");
}

std::vector<std::string> describe(const std::vector<InjectorCall>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(describe(call));
    return out;
}

std::string text_of(const InputError& error) {
    std::string text;
    input_error_text(error, text);
    return text;
}

struct StateFixture : ::testing::Test {
    std::shared_ptr<InjectorScript> script = std::make_shared<InjectorScript>();
    // Initialised after script, which it hands to the injector. The empty display means that
    // positions refer to the primary screen.
    InputAgentState state{std::make_unique<FakeInjector>(script), std::nullopt};

    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its
    // next line.
    void run(std::initializer_list<InputCommand> commands) {
        for (const auto& command : commands) ASSERT_TRUE(state.carry_out(command).ok());
    }
    // Empties the record, so each check sees just the calls made since the previous one.
    std::vector<std::string> calls() { return describe(script->take_calls()); }
    // Takes no lock, since this fixture runs the state on the test's own thread.
    void fail_next(InjectorCall call, std::string text) { script->failures.emplace_back(call, std::move(text)); }
};

TEST_F(StateFixture, PointerFollowsTheDisplaySetLast) {
    script->layout = {{0, 0, 3840, 1080}, {0, 0, 1920, 1080}};
    // On the primary screen (1, 1) is the last pixel, 1920 - 1 and 1080 - 1. With the second
    // display set, (0, 0) becomes its left edge at 1920, and an empty SetDisplay goes back to the
    // primary.
    run({InputCommand::Pointer{1, 1}, InputCommand::SetDisplay{DisplayRect{1920, 0, 1920, 1080}},
         InputCommand::Pointer{0, 0}, InputCommand::SetDisplay{}, InputCommand::Pointer{0, 1}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"move 1919.000000,1079.000000", "move 1920.000000,0.000000",
                                                 "move 0.000000,1079.000000"}));
}

TEST_F(StateFixture, WheelSendsVerticalThenHorizontal) {
    // The horizontal delta comes first in the command but is sent second. 100 becomes 120;
    // infinity and 0.3 send nothing; -5000 would be -6000 and is limited to -1200.
    run({InputCommand::Wheel{-100, 100}, InputCommand::Wheel{std::numeric_limits<double>::infinity(), 0.3},
         InputCommand::Wheel{0, -5000}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"vertical 120", "horizontal -120", "vertical -1200"}));

    // A planted failure matches on axis and amount, so it has to name the scaled 120 and not the
    // 100 of the command.
    fail_next(Turned{WheelAxis::Vertical, 120}, "no wheel");
    auto failed = state.carry_out(InputCommand::Wheel{100, 100});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(text_of(failed.error()), "o sistema recusou o evento de entrada: no wheel");
    EXPECT_TRUE(calls().empty()) << "the horizontal event follows only a vertical one that went through";
}

TEST_F(StateFixture, ButtonsAndKeysAreHeldOnlyWhenTheSystemTookThem) {
    // Button 7 goes out as button 2. "keya" and "Lang1" have no key to press: they send nothing,
    // yet the command succeeds.
    run({InputCommand::Button{0, true}, InputCommand::Button{1, true}, InputCommand::Button{7, true},
         InputCommand::Key{"KeyA", true}, InputCommand::Key{"ArrowUp", true}, InputCommand::Key{"keya", true},
         InputCommand::Key{"Lang1", true}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"button 0 down", "button 1 down", "button 2 down", "key 30 down",
                                                 "key 72e down"}));
    // Buttons are held under the number in the command, so 7 stays 7 here although 2 was sent.
    EXPECT_EQ(state.held_buttons(), (std::set<std::uint8_t>{0, 1, 7}));
    EXPECT_EQ(state.held_keys(), (std::set<KeyScanCode>{key_a, arrow_up}));

    fail_next(Typed{control_left, true}, "busy");
    EXPECT_FALSE(state.carry_out(InputCommand::Key{"ControlLeft", true}).ok());
    // A refused release leaves the key held, so that a later ReleaseAll can try it again; a
    // refused press is not held at all.
    fail_next(Typed{key_a, false}, "busy");
    EXPECT_FALSE(state.carry_out(InputCommand::Key{"KeyA", false}).ok());
    EXPECT_EQ(state.held_keys(), (std::set<KeyScanCode>{key_a, arrow_up}));

    // A release goes out whether or not the key is held.
    run({InputCommand::Key{"ArrowUp", false}, InputCommand::Key{"Digit1", false}, InputCommand::Button{1, false}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"key 72e up", "key 2 up", "button 1 up"}));
    EXPECT_EQ(state.held_keys(), (std::set<KeyScanCode>{key_a}));
    EXPECT_EQ(state.held_buttons(), (std::set<std::uint8_t>{0, 7}));
}

TEST_F(StateFixture, ReleaseAllTriesEveryReleaseAndReportsTheFirstFailure) {
    run({InputCommand::ReleaseAll{}});
    EXPECT_TRUE(calls().empty());

    run({InputCommand::Key{"ControlLeft", true}, InputCommand::Key{"KeyA", true}, InputCommand::Button{0, true},
         InputCommand::Button{2, true}});
    // Discards the presses, so the next check sees releases only.
    calls();
    fail_next(Typed{control_left, false}, "first");
    fail_next(Pressed{MouseButton::Right, false}, "second");
    // Keys go before buttons, so the refused key 29 is the failure reported and the refused button
    // 2 is not. Both stay held, while key 30 and button 0 are released in between.
    auto released = state.carry_out(InputCommand::ReleaseAll{});
    ASSERT_FALSE(released.ok());
    EXPECT_EQ(text_of(released.error()), "o sistema recusou o evento de entrada: first");
    EXPECT_EQ(calls(), (std::vector<std::string>{"key 30 up", "button 0 up"}));
    EXPECT_EQ(state.held_keys(), (std::set<KeyScanCode>{control_left}));
    EXPECT_EQ(state.held_buttons(), (std::set<std::uint8_t>{2}));

    // Only the two releases refused before are still held, so just these are sent again.
    run({InputCommand::ReleaseAll{}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"key 29 up", "button 2 up"}));
    EXPECT_TRUE(state.held_keys().empty());
    EXPECT_TRUE(state.held_buttons().empty());
}

TEST(InputErrorText, EveryVariant) {
    EXPECT_EQ(text_of(InputError::unsupported()),
              "a injeção nativa de teclado e mouse não está disponível nesta plataforma");
    EXPECT_EQ(text_of(InputError::wayland()),
              "esta sessão Linux usa Wayland; o controle remoto só funciona em uma sessão X11");
    EXPECT_EQ(text_of(InputError::other("algo")), "algo");
    EXPECT_EQ(text_of(InputError::rejected("BadValue")), "o sistema recusou o evento de entrada: BadValue");
    // The text is appended, so what the string already holds must survive.
    std::string sink = "x: ";
    input_error_text(InputError::other("y"), sink);
    EXPECT_EQ(sink, "x: y");
}

// The agent thread with a fake injector; the fake's destruction marks the end of the thread.
struct AgentFixture : ::testing::Test {
    std::shared_ptr<InjectorScript> script = std::make_shared<InjectorScript>();
    // Taken once for the whole test, because a promise gives out its future only once.
    std::future<void> ended = script->destroyed.get_future();

    // The agent calls the factory on its own thread, which is how the thread's name can be
    // captured here. The lambda shares ownership of the script, so the script lasts as long as the
    // thread may use it.
    InputInjectorFactory factory(std::shared_ptr<std::string> thread_name = nullptr) {
        return [script = script, thread_name]() -> Result<std::unique_ptr<InputInjector>, InputError> {
            if (thread_name) *thread_name = current_thread_name();
            return std::unique_ptr<InputInjector>(std::make_unique<FakeInjector>(script));
        };
    }
    // The limit turns a thread that never ends into a failed test instead of a hang.
    void wait_for_end() { ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready); }
};

TEST_F(AgentFixture, CarriesOutCommandsInOrderAndReleasesAtShutdown) {
    auto name = std::make_shared<std::string>();
    // A size of 101 makes the middle a whole number: 0.5 * (101 - 1) = 50.
    auto started = start_input_agent(DisplayRect{0, 0, 101, 101}, factory(name));
    ASSERT_TRUE(started.ok()) << started.error();
    {
        // Moved into this block so that the agent is destroyed at its end, before the wait.
        // Commands already queued are still carried out, and the held key and button are released
        // after them.
        InputAgent agent = std::move(started.value());
        for (auto command : {InputCommand(InputCommand::Pointer{0.5f, 0.5f}), InputCommand(InputCommand::Key{"KeyA", true}),
                             InputCommand(InputCommand::Button{0, true}), InputCommand(InputCommand::Wheel{0, -100})})
            ASSERT_TRUE(agent.commands.try_send(std::move(command)) == SendStatus::Sent);
    }
    wait_for_end();
    EXPECT_EQ(*name, "corvane-entrada");
    EXPECT_EQ(describe(script->take_calls()),
              (std::vector<std::string>{"move 50.000000,50.000000", "key 30 down", "button 0 down", "vertical -120",
                                        "key 30 up", "button 0 up"}));
}

TEST_F(AgentFixture, ChannelCloseReleasesEverything) {
    auto started = start_input_agent(std::nullopt, factory());
    ASSERT_TRUE(started.ok());
    InputAgent& agent = started.value();
    agent.commands.try_send(InputCommand::Key{"ShiftLeft", true});
    agent.commands.try_send(InputCommand::Button{2, true});
    // Closes only the channel; the agent object lives on in started, so the releases come from the
    // close alone.
    agent.commands.reset();
    wait_for_end();
    EXPECT_EQ(describe(script->take_calls()),
              (std::vector<std::string>{"key 42 down", "button 2 down", "key 42 up", "button 2 up"}));
}

TEST_F(AgentFixture, FailuresGoToTheSlotLatestFirst) {
    // Planted before the thread exists, so no lock is needed.
    script->failures.emplace_back(Typed{key_a, true}, "one");
    script->failures.emplace_back(Pressed{MouseButton::Left, true}, "two");
    auto started = start_input_agent(std::nullopt, factory());
    ASSERT_TRUE(started.ok());
    // Held separately, so the slot can still be read after the agent is gone.
    auto slot = started.value().last_error;
    EXPECT_EQ(slot->take(), std::nullopt);
    {
        InputAgent agent = std::move(started.value());
        agent.commands.try_send(InputCommand::Key{"KeyA", true});
        agent.commands.try_send(InputCommand::Button{0, true});
        agent.commands.try_send(InputCommand::Key{"KeyB", true});
    }
    wait_for_end();
    // "two" has replaced "one", and taking it leaves the slot empty.
    EXPECT_EQ(slot->take(), "o sistema recusou o evento de entrada: two");
    EXPECT_EQ(slot->take(), std::nullopt);
    // KeyA and the left button were refused, so they appear neither as presses nor as releases.
    EXPECT_EQ(describe(script->take_calls()), (std::vector<std::string>{"key 48 down", "key 48 up"}));
}

TEST_F(AgentFixture, ReplacingAnAgentShutsTheOldOneDown) {
    auto first = start_input_agent(std::nullopt, factory());
    ASSERT_TRUE(first.ok());
    // A script of its own, so that the end of one injector can't be mistaken for the end of the
    // other.
    auto other = std::make_shared<InjectorScript>();
    auto second = start_input_agent(std::nullopt, [other]() -> Result<std::unique_ptr<InputInjector>, InputError> {
        return std::unique_ptr<InputInjector>(std::make_unique<FakeInjector>(other));
    });
    ASSERT_TRUE(second.ok());
    InputAgent agent = std::move(first.value());
    agent.commands.try_send(InputCommand::Key{"AltLeft", true});
    // The assignment drops the first agent's channel, which makes its thread release the held key
    // and end.
    agent = std::move(second.value());
    wait_for_end();
    EXPECT_EQ(describe(script->take_calls()), (std::vector<std::string>{"key 56 down", "key 56 up"}));
    // A timeout here means that the second injector still exists.
    EXPECT_EQ(other->destroyed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(AgentFixture, StartFailures) {
    auto refused = start_input_agent(std::nullopt, []() -> Result<std::unique_ptr<InputInjector>, InputError> {
        return fail(InputError::wayland());
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "esta sessão Linux usa Wayland; o controle remoto só funciona em uma sessão X11");

    // An agent that is not ready in time is given up; when it comes up later it finds its channel
    // closed and ends without touching anything.
    std::promise<void> go;
    // The factory blocks on the gate, so the 20 ms always run out first. A shared_future is used
    // because the lambda can then be copied, which a plain future would prevent.
    auto late = start_input_agent(
        std::nullopt,
        [gate = go.get_future().share(), make = factory()]() {
            gate.wait();
            return make();
        },
        std::chrono::milliseconds(20));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "O agente de teclado e mouse não respondeu a tempo.");
    go.set_value();
    wait_for_end();
    EXPECT_TRUE(script->take_calls().empty());
}

}  // namespace
}  // namespace corvane
