#pragma once
// The connection to the signalling service: one task per connection, owned through a SignalClient.
// Messages go in on `commands` (an empty value closes the connection without any event), and what
// happens comes out on `events`: Connected, Server messages, then Closed as the very last event.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "transport/signal_messages.hpp"

namespace corvane {

inline constexpr std::size_t SIGNAL_CHANNEL_CAPACITY = 256;
inline constexpr std::chrono::seconds SIGNAL_CONNECT_TIMEOUT{12};

// Used when CORVNE_SIGNAL_URL does not hold a WebSocket address.
inline constexpr std::string_view default_signal_endpoint = "wss://sinal.corvane.com.br/signal";

inline constexpr std::string_view signal_connect_failed_text =
    "Não foi possível conectar ao serviço Corvane. Verifique a internet.";
inline constexpr std::string_view signal_connect_timeout_text = "Tempo esgotado ao conectar ao serviço Corvane.";

namespace signal_event {
struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
};
struct Server {
    ServerMessage message{};
    friend bool operator==(const Server&, const Server&) = default;
};
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};
struct Error {
    std::string text{};
    friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace signal_event

struct SignalEvent {
    using Connected = signal_event::Connected;
    using Server = signal_event::Server;
    using Closed = signal_event::Closed;
    using Error = signal_event::Error;
    using Variant = std::variant<Connected, Server, Closed, Error>;

    SignalEvent() = default;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, SignalEvent>>>
    SignalEvent(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;

    friend bool operator==(const SignalEvent&, const SignalEvent&) = default;
};

struct SignalClient {
    // Cloneable; every clone feeds the same connection. Dropping all of them closes it.
    Sender<std::optional<ClientMessage>> commands;
    Receiver<SignalEvent> events;
};

// The endpoint for a value of CORVNE_SIGNAL_URL (null when unset): the value itself when it begins
// with "wss://" or "ws://", otherwise the built-in endpoint.
std::string choose_signal_endpoint(const char* variable);

// Opens a connection to the endpoint CORVNE_SIGNAL_URL names (read at every call) and returns at once,
// before any network activity. Awaited on a runtime task: the connection runs on that task's
// executor. The connection attempt is timed by the real steady clock, or by `clock`, which must
// outlive the connection.
Task<SignalClient> spawn_signal_client();
Task<SignalClient> spawn_signal_client(Clock& clock);
// The same towards a given endpoint.
Task<SignalClient> spawn_signal_client(std::string endpoint, Clock& clock);

}  // namespace corvane
