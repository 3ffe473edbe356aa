#pragma once
// Reading a signalling connection's events from a test thread.

#include <chrono>
#include <optional>
#include <ostream>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "transport/signal_client.hpp"

namespace corvane {

inline void PrintTo(const SignalEvent& event, std::ostream* out) {
    std::visit(
        [out](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SignalEvent::Connected>) *out << "Connected";
            if constexpr (std::is_same_v<E, SignalEvent::Closed>) *out << "Closed";
            if constexpr (std::is_same_v<E, SignalEvent::Error>) *out << "Error(" << e.text << ")";
            if constexpr (std::is_same_v<E, SignalEvent::Server>) {
                *out << "Server(#" << e.message.value.index();
                if (const auto* error = std::get_if<ServerMessage::Error>(&e.message.value)) *out << " " << error->message;
                *out << ")";
            }
        },
        event.value);
}

namespace testing {

inline constexpr std::chrono::seconds event_limit{10};

// The next event; none when the channel has ended or nothing came within the limit.
inline std::optional<SignalEvent> next_event(SignalClient& client, std::chrono::milliseconds limit = event_limit) {
    return client.events.recv_blocking_for(limit);
}

// The next event, which must be a message from the service of type T.
template <class T>
T next_message(SignalClient& client) {
    auto event = next_event(client);
    if (!event) {
        ADD_FAILURE() << "no event";
        return T{};
    }
    const auto* server = std::get_if<SignalEvent::Server>(&event->value);
    const T* message = server ? std::get_if<T>(&server->message.value) : nullptr;
    if (!message) {
        ADD_FAILURE() << "unexpected event " << ::testing::PrintToString(*event);
        return T{};
    }
    return *message;
}

// Every event until the channel ends.
inline std::vector<SignalEvent> events_until_end(SignalClient& client) {
    std::vector<SignalEvent> events;
    while (auto event = next_event(client)) events.push_back(std::move(*event));
    EXPECT_TRUE(client.events.is_ended()) << "the event channel did not end";
    return events;
}

inline void send(SignalClient& client, ClientMessage message) {
    EXPECT_TRUE(client.commands.send_blocking(std::move(message)));
}

}  // namespace testing
}  // namespace corvane
