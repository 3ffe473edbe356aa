#pragma once
// Time as the program sees it. Tasks take a Clock so that tests can replace backoffs, watchdogs and
// minute-long waits by a ManualClock they advance by hand.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace corvane {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Cancels a callback scheduled with Clock::call_at. Cancelling after it ran does nothing.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> on_cancel = {})
        : cancelled_(std::move(cancelled)), on_cancel_(std::move(on_cancel)) {}
    void cancel();

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::function<void()> on_cancel_;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Runs `callback` once `deadline` has passed, on a thread of the clock's choosing, unless cancelled.
    // The callback must be short: it only wakes someone.
    virtual TimerHandle call_at(Instant deadline, std::function<void()> callback) = 0;
    // Blocks the calling plain thread (never a runtime thread) until `deadline`.
    virtual void sleep_until_blocking(Instant deadline);
};

// The real steady clock; its timers run on the given executor.
class SteadyClock final : public Clock {
public:
    explicit SteadyClock(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    Instant now() const override { return std::chrono::steady_clock::now(); }
    TimerHandle call_at(Instant deadline, std::function<void()> callback) override;
    // Without the executor: a plain thread sleep.
    void sleep_until_blocking(Instant deadline) override;

private:
    boost::asio::any_io_executor executor_;
};

// A clock that moves only when a test advances it. Due callbacks run on the advancing thread.
class ManualClock final : public Clock {
public:
    ManualClock();
    Instant now() const override;
    TimerHandle call_at(Instant deadline, std::function<void()> callback) override;

    void advance(Duration by);
    // Callbacks scheduled and neither run nor cancelled: lets a test wait until a task has parked.
    std::size_t pending_timers() const;

private:
    struct Entry {
        std::function<void()> callback;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    mutable std::mutex mutex_;
    Instant now_;
    std::multimap<Instant, Entry> timers_;
};

// Suspends the calling coroutine until `deadline` on `clock`.
boost::asio::awaitable<void> sleep_until(Clock& clock, Instant deadline);
boost::asio::awaitable<void> sleep_for(Clock& clock, Duration duration);

}  // namespace corvane
