/*
 * Runs remote input on a detached thread and gives the session a handle to it. start_input_agent
 * creates the command channel, the error slot and a one-time ready reply, then blocks until the
 * thread has opened its injector or the time runs out. After that, commands flow one way through
 * the channel, and failures come back only through the shared slot, where a newer one replaces an
 * unread one.
 */
#include "platform/input_agent.hpp"

#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "core/thread_name.hpp"
#include "platform/input_agent_state.hpp"

namespace corvane {

void InputErrorSlot::store(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::optional<std::string> InputErrorSlot::take() {
    std::lock_guard lock(mutex_);
    // The exchange is needed because moving out of an optional leaves it engaged, and the next
    // take would return a stale text.
    return std::exchange(text_, std::nullopt);
}

InputAgent::InputAgent(Sender<InputCommand> commands_, std::shared_ptr<InputErrorSlot> last_error_)
    : commands(std::move(commands_)), last_error(std::move(last_error_)) {}

InputAgent& InputAgent::operator=(InputAgent&& other) noexcept {
    if (this != &other) {
        // The old agent must get its Shutdown before its sender is overwritten.
        shut_down();
        commands = std::move(other.commands);
        last_error = std::move(other.last_error);
    }
    return *this;
}

InputAgent::~InputAgent() { shut_down(); }

void InputAgent::shut_down() {
    // The sender is empty once this handle has been shut down. A failed send can be ignored, since
    // the sender is dropped next.
    if (commands) (void)commands.try_send(InputCommand::Shutdown{});
    commands.reset();
    last_error.reset();
}

namespace {

// Empty when the agent is ready, else the text of why it cannot run.
using ReadyReply = Result<void, std::string>;

std::string error_text(const InputError& error) {
    std::string text;
    input_error_text(error, text);
    return text;
}

void input_agent_thread(OneshotSender<ReadyReply> ready, Receiver<InputCommand> commands,
                        std::shared_ptr<InputErrorSlot> last_error, std::optional<DisplayRect> display,
                        InputInjectorFactory open_injector) {
    set_current_thread_name("corvane-entrada");
    // Opened here and not by the starter, because the injector may be used only on the thread that
    // opened it.
    auto injector = open_injector();
    if (!injector) {
        (void)ready.send(fail(error_text(injector.error())));
        return;
    }
    InputAgentState state(std::move(*injector), display);
    (void)ready.send(ReadyReply{});

    while (auto command = commands.recv_blocking()) {
        if (std::holds_alternative<InputCommand::Shutdown>(command->value)) break;
        // A failed command is recorded and the loop goes on, so one refused event does not end the
        // session's input.
        if (auto done = state.carry_out(*command); !done) last_error->store(error_text(done.error()));
    }
    (void)state.release_all_inputs();
}

}  // namespace

Result<InputAgent, std::string> start_input_agent(std::optional<DisplayRect> display) {
    return start_input_agent(display, open_system_input_injector);
}

Result<InputAgent, std::string> start_input_agent(std::optional<DisplayRect> display, InputInjectorFactory open_injector,
                                                  Duration ready_timeout) {
    auto last_error = std::make_shared<InputErrorSlot>();
    auto [command_tx, command_rx] = make_unbounded_channel<InputCommand>();
    auto [ready_tx, ready_rx] = make_oneshot<ReadyReply>();
    try {
        // Detached, so that a start that times out can return without joining. The thread owns its
        // arguments or shares them through last_error, and uses nothing from this stack frame.
        std::thread(input_agent_thread, std::move(ready_tx), std::move(command_rx), last_error, display,
                    std::move(open_injector))
            .detach();
    } catch (const std::system_error& error) {
        return fail(error.code().message());
    }
    // On a timeout the return destroys command_tx, so an agent that becomes ready late finds its
    // channel closed and ends.
    auto reply = ready_rx.recv_blocking_for(ready_timeout);
    if (!reply) return fail("O agente de teclado e mouse não respondeu a tempo.");
    // The outer result says whether a reply came at all, the inner one whether the injector
    // opened.
    if (!*reply) return fail(reply->take_error());
    return InputAgent(std::move(command_tx), std::move(last_error));
}

}  // namespace corvane
