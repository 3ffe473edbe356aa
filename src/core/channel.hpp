#pragma once
// Channels between tasks and threads.
//
// - Bounded channels make a sender wait for room; unbounded ones never do.
// - Senders are copied freely; when the last one is gone the receiver gets every queued item, then
//   the end of the stream (an empty optional).
// - The receiver is unique; once it is gone every send fails and queued items are dropped.
// - Any thread may send. Coroutines use the awaitable calls, plain threads the blocking ones.

#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/waker.hpp"

namespace corvane {

enum class SendStatus { Sent, Full, Closed };

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<Waker> receiver_waker;             // the receiver, when parked
    std::vector<std::shared_ptr<Waker>> sender_wakers;  // senders waiting for room

    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    // Called with the lock held; the caller wakes outside it.
    std::vector<std::shared_ptr<Waker>> take_sender_wakers() { return std::exchange(sender_wakers, {}); }
};

inline void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers) {
    for (const auto& w : wakers) w->wake();
}

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Gives up this sending end; the last one ends the stream after the queued items.
    void reset() {
        if (!state_) return;
        std::shared_ptr<Waker> receiver;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) receiver = state_->receiver_waker;
        }
        if (receiver) receiver->wake();
        state_.reset();
    }

    explicit operator bool() const { return state_ != nullptr; }

    // Sends without waiting: Full when a bounded channel has no room, Closed when the receiver is gone.
    SendStatus try_send(T value) const { return try_send_or_park(value, nullptr); }

    // Sends, waiting for room; false when the receiver is gone.
    boost::asio::awaitable<bool> send(T value) const {
        auto waker = std::make_shared<Waker>();
        while (true) {
            if (auto status = try_send_or_park(value, waker); status != SendStatus::Full)
                co_return status == SendStatus::Sent;
            co_await waker->wait();
        }
    }

    // The same for a plain thread.
    bool send_blocking(T value) const {
        auto waker = std::make_shared<Waker>();
        while (true) {
            if (auto status = try_send_or_park(value, waker); status != SendStatus::Full)
                return status == SendStatus::Sent;
            waker->wait_blocking();
        }
    }

    // True once the receiver is gone.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Queues `value` (moved only on success) or, when full, registers `waker` (if any) for room.
    SendStatus try_send_or_park(T& value, const std::shared_ptr<Waker>& waker) const {
        if (!state_) return SendStatus::Closed;
        std::shared_ptr<Waker> receiver;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return SendStatus::Closed;
            if (state_->queue.size() >= state_->capacity) {
                if (waker) state_->sender_wakers.push_back(waker);
                return SendStatus::Full;
            }
            state_->queue.push_back(std::move(value));
            receiver = state_->receiver_waker;
        }
        if (receiver) receiver->wake();
        return SendStatus::Sent;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
            waker_ = std::move(other.waker_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Takes the next item without waiting; none when the queue is empty (see is_ended()).
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::vector<std::shared_ptr<Waker>> senders;
        std::optional<T> item;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) return std::nullopt;
            item.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
            senders = state_->take_sender_wakers();
        }
        detail::wake_all(senders);
        return item;
    }

    // True while a sender that found the channel full waits for room: its producer is held up here.
    bool has_waiting_sender() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return !state_->sender_wakers.empty();
    }

    // True when every sender is gone and nothing is queued: no item will ever come.
    bool is_ended() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->queue.empty() && state_->senders == 0;
    }

    // The next item, or none once the stream has ended.
    boost::asio::awaitable<std::optional<T>> recv() {
        if (!state_) co_return std::nullopt;
        auto waker = park(own_waker());
        while (true) {
            if (auto item = try_recv()) {
                unpark(waker);
                co_return item;
            }
            if (is_ended()) {
                unpark(waker);
                co_return std::nullopt;
            }
            co_await waker->wait();
        }
    }

    // The same for a plain thread; with a deadline, none also when it passes (tell apart by is_ended()).
    std::optional<T> recv_blocking(std::optional<Instant> deadline = std::nullopt) {
        if (!state_) return std::nullopt;
        auto waker = park(own_waker());
        while (true) {
            if (auto item = try_recv()) {
                unpark(waker);
                return item;
            }
            if (is_ended() || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
                unpark(waker);
                return std::nullopt;
            }
            waker->wait_blocking(deadline);
        }
    }

    std::optional<T> recv_blocking_for(Duration timeout) {
        return recv_blocking(std::chrono::steady_clock::now() + timeout);
    }

    // Drops the queue and makes every later send fail.
    void close() {
        if (!state_) return;
        std::vector<std::shared_ptr<Waker>> senders;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->receiver_waker.reset();
            dropped.swap(state_->queue);
            senders = state_->take_sender_wakers();
        }
        detail::wake_all(senders);
        state_.reset();
    }

    // Used by select(): registers `waker` as the parked receiver, returns it.
    std::shared_ptr<Waker> park(std::shared_ptr<Waker> waker) {
        std::lock_guard lock(state_->mutex);
        state_->receiver_waker = waker;
        return waker;
    }
    void unpark(const std::shared_ptr<Waker>& waker) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_waker == waker) state_->receiver_waker.reset();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Reused by every plain receive, so that a busy stream does not allocate per item.
    const std::shared_ptr<Waker>& own_waker() {
        if (!waker_) waker_ = std::make_shared<Waker>();
        return waker_;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    std::shared_ptr<Waker> waker_;
};

inline constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

// A channel holding at most `capacity` items (`unbounded` for no limit).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    return make_channel<T>(unbounded);
}

// The sending end of a one-shot channel: one value, once. Dropping it unsent ends the stream.
template <class T>
class OneshotSender {
public:
    explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;

    // False when the receiver is gone or a value was already sent.
    bool send(T value) {
        if (!inner_) return false;
        bool sent = inner_.try_send(std::move(value)) == SendStatus::Sent;
        inner_.reset();
        return sent;
    }
    bool is_closed() const { return inner_.is_closed(); }

private:
    Sender<T> inner_;
};

template <class T>
std::pair<OneshotSender<T>, Receiver<T>> make_oneshot() {
    auto [tx, rx] = make_channel<T>(1);
    return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

// select(): the first item of several receivers, or the deadline.
//
// The result's index 0 (TimedOut) means the deadline passed; index i+1 holds what source i gave:
// an item, or none when that source has ended. Each pass starts at a random source so that a busy
// source cannot starve the others, and only the item returned is ever taken. A null pointer stands
// for a source that is not waited on.
struct TimedOut {};

template <class... Ts>
using Selected = std::variant<TimedOut, std::optional<Ts>...>;

namespace detail {

inline std::size_t random_start(std::size_t count) {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

template <std::size_t I, class Result, class Tuple>
bool poll_source(Tuple& sources, Result& out) {
    auto* source = std::get<I>(sources);
    if (source == nullptr || !*source) return false;
    if (auto item = source->try_recv()) {
        out.template emplace<I + 1>(std::move(item));
        return true;
    }
    if (source->is_ended()) {
        out.template emplace<I + 1>(std::nullopt);
        return true;
    }
    return false;
}

template <class Result, class Tuple, std::size_t... I>
bool poll_from(Tuple& sources, Result& out, std::size_t start, std::index_sequence<I...>) {
    constexpr std::size_t count = sizeof...(I);
    using Poll = bool (*)(Tuple&, Result&);
    constexpr Poll polls[] = {&poll_source<I, Result, Tuple>...};
    for (std::size_t k = 0; k < count; ++k) {
        if (polls[(start + k) % count](sources, out)) return true;
    }
    return false;
}

}  // namespace detail

template <class... Ts>
boost::asio::awaitable<Selected<Ts...>> select(Clock& clock, std::optional<Instant> deadline,
                                               Receiver<Ts>*... sources) {
    static_assert(sizeof...(Ts) > 0);
    auto all = std::make_tuple(sources...);
    auto waker = std::make_shared<Waker>();
    auto for_each_source = [&](auto&& fn) { std::apply([&](auto*... s) { (fn(s), ...); }, all); };
    for_each_source([&](auto* s) {
        if (s && *s) s->park(waker);
    });
    TimerHandle timer;
    if (deadline) timer = clock.call_at(*deadline, [waker] { waker->wake(); });

    Selected<Ts...> result;
    while (true) {
        if (detail::poll_from(all, result, detail::random_start(sizeof...(Ts)),
                              std::index_sequence_for<Ts...>{}))
            break;
        if (deadline && clock.now() >= *deadline) {
            result.template emplace<0>();
            break;
        }
        co_await waker->wait();
    }
    timer.cancel();
    for_each_source([&](auto* s) {
        if (s) s->unpark(waker);
    });
    co_return result;
}

}  // namespace corvane
