#pragma once
// The input agent: the thread "corvane-entrada" that carries out the peer's pointer, button, wheel and
// key input on this computer and remembers what it holds down, so that it can all be released.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/display_rect.hpp"
#include "platform/input_command.hpp"
#include "platform/input_error.hpp"
#include "platform/input_injector.hpp"

namespace corvane {

inline constexpr Duration AGENT_READY_TIMEOUT = std::chrono::seconds(8);

// The agent's latest failure not yet read by the session: the agent stores, the session takes.
class InputErrorSlot {
public:
    // Replaces any text not yet taken.
    void store(std::string text);
    // The text, leaving the slot empty.
    std::optional<std::string> take();

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

// The session's handle of a running agent. Dropping it (or assigning another agent over it) sends
// InputCommand::Shutdown; the agent then releases what it holds and ends, as it also does once every
// sender of `commands` is gone.
class InputAgent {
public:
    InputAgent(Sender<InputCommand> commands, std::shared_ptr<InputErrorSlot> last_error);
    InputAgent(InputAgent&& other) noexcept = default;
    InputAgent& operator=(InputAgent&& other) noexcept;
    InputAgent(const InputAgent&) = delete;
    InputAgent& operator=(const InputAgent&) = delete;
    ~InputAgent();

    Sender<InputCommand> commands;
    std::shared_ptr<InputErrorSlot> last_error;

private:
    void shut_down();
};

// Opens the system's injector on the agent thread.
using InputInjectorFactory = std::function<Result<std::unique_ptr<InputInjector>, InputError>()>;

// Starts the agent with the system's injector and waits at most 8 s for it to be ready. Blocks: run it
// on the pool for blocking work. The failure is a text for the user.
Result<InputAgent, std::string> start_input_agent(std::optional<DisplayRect> display);

// The same with another injector and another limit.
Result<InputAgent, std::string> start_input_agent(std::optional<DisplayRect> display, InputInjectorFactory open_injector,
                                                  Duration ready_timeout = AGENT_READY_TIMEOUT);

}  // namespace corvane
