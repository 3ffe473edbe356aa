#pragma once
// A signalling service made of plain channels: every connection an engine task opens shows up here,
// and the test plays the service's side of it.

#include <chrono>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "transport/signal_client.hpp"

namespace corvane::testing {

// The service's side of one connection.
struct FakeConnection {
    Receiver<std::optional<ClientMessage>> sent;
    Sender<SignalEvent> events;

    void push(SignalEvent event) { ASSERT_EQ(events.try_send(std::move(event)), SendStatus::Sent); }
    void server(ServerMessage message) { push(SignalEvent::Server{std::move(message)}); }

    // The next thing the task put on its connection: a message, or none for the close request.
    // Fails the test when nothing comes within two seconds or the task dropped the connection.
    std::optional<ClientMessage> next() {
        auto item = sent.recv_blocking_for(std::chrono::seconds(2));
        if (!item) {
            ADD_FAILURE() << (sent.is_ended() ? "connection dropped" : "nothing sent");
            return std::nullopt;
        }
        return *item;
    }
    template <class M>
    M next_message() {
        auto message = next();
        if (!message) {
            ADD_FAILURE() << "close request instead of a message";
            return M{};
        }
        auto* m = std::get_if<M>(&message->value);
        if (!m) {
            ADD_FAILURE() << "unexpected message, variant " << message->value.index();
            return M{};
        }
        return *m;
    }
    // True when the task puts nothing on the connection for a short while.
    bool quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(60)) {
        return !sent.recv_blocking_for(wait).has_value();
    }
};

class FakeSignalService {
public:
    FakeSignalService() {
        auto [tx, rx] = make_unbounded_channel<FakeConnection>();
        opened_ = std::make_shared<Sender<FakeConnection>>(std::move(tx));
        connections_ = std::move(rx);
    }

    std::function<Task<SignalClient>()> connector() {
        return [opened = opened_]() -> Task<SignalClient> {
            auto [command_tx, command_rx] = make_channel<std::optional<ClientMessage>>(SIGNAL_CHANNEL_CAPACITY);
            auto [event_tx, event_rx] = make_channel<SignalEvent>(SIGNAL_CHANNEL_CAPACITY);
            (void)opened->try_send(FakeConnection{std::move(command_rx), std::move(event_tx)});
            co_return SignalClient{std::move(command_tx), std::move(event_rx)};
        };
    }

    std::optional<FakeConnection> next_connection(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        return connections_.recv_blocking_for(wait);
    }

private:
    std::shared_ptr<Sender<FakeConnection>> opened_;
    Receiver<FakeConnection> connections_;
};

}  // namespace corvane::testing
