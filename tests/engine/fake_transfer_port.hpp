#pragma once
// A transfer port made of channels: what the transfer code sends and posts shows up here in order,
// and a test can make the channel refuse sends from some point on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "engine/transfer_port.hpp"

namespace corvane::testing {

class FakeTransferPort final : public TransferPort {
public:
    FakeTransferPort() {
        auto [sent_tx, sent_rx] = make_unbounded_channel<TransferMessage>();
        sent_tx_ = std::move(sent_tx);
        sent = std::move(sent_rx);
        auto [posted_tx, posted_rx] = make_unbounded_channel<SessionEvent>();
        posted_tx_ = std::move(posted_tx);
        posted = std::move(posted_rx);
    }

    Task<bool> send(TransferMessage message) override {
        if (sends_left.fetch_sub(1) <= 0) co_return false;
        if (on_send) on_send(message);
        (void)sent_tx_.try_send(std::move(message));
        co_return true;
    }
    Task<void> wait_for_room() override {
        ++room_waits;
        co_return;
    }
    void post(SessionEvent event) override { (void)posted_tx_.try_send(std::move(event)); }

    // The next message handed to the channel, and the next event posted; each fails the test when
    // none comes within ten seconds (a loaded machine included).
    TransferMessage next_sent() { return next_in(sent, "nothing sent"); }
    SessionEvent next_posted() { return next_in(posted, "nothing posted"); }
    // The next event, which must be an `E`.
    template <class E>
    E next_of() {
        auto event = next_posted();
        auto* e = std::get_if<E>(&event.value);
        if (!e) {
            ADD_FAILURE() << "unexpected event: variant " << event.value.index();
            return {};
        }
        return std::move(*e);
    }
    // The text of the next event, a notice at `level` or a detail text.
    std::string next_notice(NoticeLevel level = NoticeLevel::Error) {
        auto notice = next_of<SessionEvent::Notice>();
        EXPECT_EQ(notice.level, level) << notice.text;
        return notice.text;
    }
    std::string next_detail() { return next_of<SessionEvent::DetailText>().text; }
    // Nothing more was sent or posted (after what a test already awaited).
    bool quiet() { return !sent.try_recv() && !posted.try_recv(); }

    // Called with each message the channel takes, before it shows up in `sent`; set before the
    // transfer starts.
    std::function<void(const TransferMessage&)> on_send;
    // Sends succeed while this is above zero; each send takes one.
    std::atomic<long> sends_left{std::numeric_limits<long>::max()};
    std::atomic<int> room_waits{0};
    Receiver<TransferMessage> sent;
    Receiver<SessionEvent> posted;

private:
    template <class T>
    static T next_in(Receiver<T>& channel, const char* nothing) {
        auto item = channel.recv_blocking_for(std::chrono::seconds(10));
        if (!item) {
            ADD_FAILURE() << nothing;
            return {};
        }
        return std::move(*item);
    }

    Sender<TransferMessage> sent_tx_;
    Sender<SessionEvent> posted_tx_;
};

}  // namespace corvane::testing
