/*
 * Exercises bounded, unbounded and oneshot channels between threads and coroutines, and the select
 * that waits on several receivers at once. Sending and receiving can be immediate, block the
 * thread or suspend a coroutine, and the tests mix these forms. A receiver hands out what is
 * queued first and then gives nullopt once the last sender is gone, so the tests take care where
 * each sender is destroyed. The select tests pass a ManualClock, whose time moves only when a test
 * advances it.
 */
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "core/runtime.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Collects items until recv_blocking gives nullopt. It returns only after every sender is gone, so
// a caller still holding one would wait forever.
template <class T>
std::vector<T> drain_blocking(Receiver<T>& rx) {
    std::vector<T> out;
    while (auto v = rx.recv_blocking()) out.push_back(*v);
    return out;
}

}  // namespace

TEST(Channel, KeepsEachSendersOrderAndDeliversQueuedItemsBeforeTheEnd) {
    auto [tx, rx] = make_unbounded_channel<int>();
    auto tx2 = tx;
    // Moving the sender into the thread's lambda leaves none behind in the test body, which would
    // otherwise keep the channel open and block the drain below.
    std::thread a([tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(tx.try_send(i), SendStatus::Sent);
    });
    std::thread b([tx2 = std::move(tx2)] {
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(tx2.try_send(10000 + i), SendStatus::Sent);
    });
    a.join();
    b.join();
    // Both senders are gone, yet every queued item comes before the end.
    auto items = drain_blocking(rx);
    ASSERT_EQ(items.size(), 2000u);
    // The value tells the sender: 0 to 999 come from the first, 10000 to 10999 from the second. A
    // counter for each checks its order while letting the two interleave freely.
    int next_a = 0, next_b = 10000;
    for (int v : items) {
        if (v < 10000) EXPECT_EQ(v, next_a++);
        else EXPECT_EQ(v, next_b++);
    }
    EXPECT_TRUE(rx.is_ended());
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndQueuedItemsAreDropped) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>(4);
    auto item = std::make_shared<int>(7);
    ASSERT_EQ(tx.try_send(item), SendStatus::Sent);
    // One reference is held by the test and one by the queue.
    EXPECT_EQ(item.use_count(), 2);
    rx.close();
    // Closing destroys the queued copy at once, without waiting for the receiver itself to be
    // destroyed.
    EXPECT_EQ(item.use_count(), 1);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.try_send(item), SendStatus::Closed);
    EXPECT_FALSE(tx.send_blocking(item));
}

TEST(Channel, BoundedSendWaitsForRoom) {
    auto [tx, rx] = make_channel<int>(2);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    ASSERT_EQ(tx.try_send(2), SendStatus::Sent);
    // The refused 3 isn't queued, so the single 3 received at the end comes from the blocking
    // send.
    EXPECT_EQ(tx.try_send(3), SendStatus::Full);

    // Set only after the blocking send returns. The test reads it once has_waiting_sender is true,
    // so false means that the send is waiting, not that the thread has yet to start.
    std::atomic<bool> third_sent{false};
    std::thread sender([&, tx = tx] {
        EXPECT_TRUE(tx.send_blocking(3));
        third_sent = true;
    });
    while (!rx.has_waiting_sender()) std::this_thread::yield();
    EXPECT_FALSE(third_sent.load());  // still waiting: the channel is full
    // Taking 1 frees the slot that the sender waits for. The join then makes sure that 3 is queued
    // before the try_recv calls, which don't wait.
    EXPECT_EQ(rx.recv_blocking(), 1);
    sender.join();
    EXPECT_TRUE(third_sent.load());
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 3);
}

TEST(Channel, WaitingSenderFailsWhenTheReceiverGoes) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_EQ(tx.try_send(1), SendStatus::Sent);
    std::thread sender([tx = tx] { EXPECT_FALSE(tx.send_blocking(2)); });
    // Gives the thread time to start waiting. If it is slower than this, its send meets a closed
    // channel and fails just the same.
    std::this_thread::sleep_for(20ms);
    rx.close();
    sender.join();
}

TEST(Channel, AwaitableSendAndReceiveAcrossCoroutines) {
    Runtime runtime(2, 1);
    auto [tx, rx] = make_channel<int>(3);
    // The sender is a parameter, so it lives in the coroutine frame and goes when the coroutine
    // finishes; that ends the receiving loop below. With room for 3 items, the 100 sends can't all
    // complete before receiving starts.
    runtime.spawn([](Sender<int> tx) -> Task<void> {
        for (int i = 0; i < 100; ++i) co_await tx.send(i);
    }(std::move(tx)));
    auto received = runtime.block_on([](Receiver<int> rx) -> Task<std::vector<int>> {
        std::vector<int> out;
        while (auto v = co_await rx.recv()) out.push_back(*v);
        co_return out;
    }(std::move(rx)));
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], i);
}

TEST(Channel, OneshotDeliversOneValueOrEndsWhenDropped) {
    auto [tx, rx] = make_oneshot<std::string>();
    EXPECT_TRUE(tx.send("sim"));
    // Refused although the first value hasn't been received yet: a oneshot takes one value in its
    // life.
    EXPECT_FALSE(tx.send("de novo"));
    EXPECT_EQ(rx.recv_blocking(), "sim");
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);

    // The sender is moved into a block of its own and destroyed at the closing brace without
    // sending, so the receive must end instead of waiting.
    auto [dropped_tx, waiting_rx] = make_oneshot<int>();
    { auto gone = std::move(dropped_tx); }
    EXPECT_EQ(waiting_rx.recv_blocking(), std::nullopt);
}

TEST(Channel, BlockingReceiveWithDeadlineTellsTimeoutFromEnd) {
    auto [tx, rx] = make_unbounded_channel<int>();
    EXPECT_EQ(rx.recv_blocking_for(10ms), std::nullopt);
    // A timeout and the end both give nullopt; is_ended tells them apart.
    EXPECT_FALSE(rx.is_ended());
    tx.reset();
    EXPECT_EQ(rx.recv_blocking_for(10ms), std::nullopt);
    EXPECT_TRUE(rx.is_ended());
}

TEST(Select, ReturnsTheDeadlineWithoutTakingAnything) {
    Runtime runtime(1, 1);
    ManualClock clock;
    auto [tx, rx] = make_unbounded_channel<int>();
    auto [tx2, rx2] = make_unbounded_channel<std::string>();
    // Spawned with a future, not run by block_on, because this thread must advance the clock while
    // the select waits.
    auto fut = boost::asio::co_spawn(
        runtime.io_context(),
        [&]() -> Task<std::size_t> {
            auto r = co_await select(clock, clock.now() + 5s, &rx, &rx2);
            co_return r.index();
        },
        boost::asio::use_future);
    while (clock.pending_timers() == 0) std::this_thread::yield();
    // Must come after the timer is registered. Advanced earlier, the clock would give the select a
    // deadline 5 s after the new time, and fut.get() would never return.
    clock.advance(5s);
    EXPECT_EQ(fut.get(), 0u);
    // An item sent after the deadline is still there for the next receive.
    tx.try_send(42);
    // The receive that select gave up must not swallow a later item.
    EXPECT_EQ(rx.try_recv(), 42);
}

TEST(Select, ReportsTheEndOfASourceAndSkipsNullSources) {
    Runtime runtime(1, 1);
    ManualClock clock;
    auto [tx, rx] = make_unbounded_channel<int>();
    Receiver<std::string>* absent = nullptr;
    tx.reset();
    auto r = runtime.block_on([&]() -> Task<Selected<int, std::string>> {
        co_return co_await select(clock, std::nullopt, &rx, absent);
    }());
    // Index 0 is the deadline and sources count from 1 in argument order, so 1 is rx; its empty
    // optional means the end.
    ASSERT_EQ(r.index(), 1u);
    EXPECT_FALSE(std::get<1>(r).has_value());
}

TEST(Select, ManyThreadsNeverLoseOrDuplicateAnItem) {
    Runtime runtime(4, 1);
    constexpr int producers_per_channel = 4;
    constexpr int per_producer = 5000;
    auto [tx_a, rx_a] = make_channel<int>(16);
    auto [tx_b, rx_b] = make_unbounded_channel<int>();
    auto [tx_c, rx_c] = make_channel<int>(1);

    std::vector<std::thread> producers;
    int base = 0;
    // Each producer copies the sender, and the parameter goes when start returns, so a channel
    // ends once its four producers finish. Captured by value, base gives each producer its own
    // range: 0 to 4999, 5000 to 9999 and so on.
    auto start = [&, per_producer](Sender<int> tx) {
        for (int p = 0; p < producers_per_channel; ++p, base += per_producer) {
            producers.emplace_back([tx, base, per_producer] {
                for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(tx.send_blocking(base + i));
            });
        }
    };
    start(std::move(tx_a));
    start(std::move(tx_b));
    start(std::move(tx_c));

    ManualClock clock;
    auto received = runtime.block_on([&]() -> Task<std::vector<int>> {
        std::vector<int> out;
        Receiver<int>* a = &rx_a;
        Receiver<int>* b = &rx_b;
        Receiver<int>* c = &rx_c;
        while (a || b || c) {
            auto r = co_await select(clock, std::nullopt, a, b, c);
            // The source is a reference to the pointer, so clearing it drops the ended channel
            // from the next select and lets the loop finish when all three are null.
            auto take = [&](std::optional<int>& item, Receiver<int>*& source) {
                if (item) out.push_back(*item);
                else source = nullptr;
            };
            switch (r.index()) {
                case 1: take(std::get<1>(r), a); break;
                case 2: take(std::get<2>(r), b); break;
                case 3: take(std::get<3>(r), c); break;
                default: ADD_FAILURE() << "no deadline was set";
            }
        }
        co_return out;
    }());
    for (auto& t : producers) t.join();

    const int total = 3 * producers_per_channel * per_producer;
    ASSERT_EQ(received.size(), static_cast<std::size_t>(total));
    std::set<int> unique(received.begin(), received.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(*unique.begin(), 0);
    // 3 * 4 * 5000 = 60000 distinct integers with lowest 0 and highest 59999 leave no room for a
    // gap, so nothing was lost or repeated.
    EXPECT_EQ(*unique.rbegin(), total - 1);
}
