/*
 * Runs callbacks at deadlines on two clocks, one backed by steady_timer and one moved by hand, and
 * builds coroutine and blocking sleeps on them. An atomic flag shared with the TimerHandle settles
 * the race between a callback and cancel(): both exchange it to true, and whichever comes first
 * wins. The Waker-based sleeps read the clock again after each wake, so a wake alone does not end
 * them.
 */
#include "core/clock.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "core/waker.hpp"

namespace corvane {

void TimerHandle::cancel() {
    if (cancelled_ && !cancelled_->exchange(true) && on_cancel_) on_cancel_();
    on_cancel_ = nullptr;
}

TimerHandle SteadyClock::call_at(Instant deadline, std::function<void()> callback) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, deadline);
    // The handler owns the timer, which keeps it alive until the wait ends even if the handle is
    // dropped. Cancelling also lands here, with an error that can be ignored because the flag is
    // already set.
    timer->async_wait([timer, cancelled, callback = std::move(callback)](const boost::system::error_code&) {
        if (!cancelled->exchange(true)) callback();
    });
    // The timer object is touched again only from its executor, never concurrently with its wait.
    return TimerHandle(cancelled, [timer] { boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
}

ManualClock::ManualClock() : now_(Instant{} + std::chrono::hours(1)) {}

Instant ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

TimerHandle ManualClock::call_at(Instant deadline, std::function<void()> callback) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    bool due;
    {
        std::lock_guard lock(mutex_);
        due = deadline <= now_;
        if (!due) timers_.emplace(deadline, Entry{std::move(callback), cancelled});
    }
    if (due && !cancelled->exchange(true)) callback();
    return TimerHandle(cancelled);
}

void ManualClock::advance(Duration by) {
    std::vector<Entry> due;
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        // upper_bound takes in a timer due exactly now, matching `deadline <= now_` in call_at.
        auto end = timers_.upper_bound(now_);
        for (auto it = timers_.begin(); it != end; ++it) due.push_back(std::move(it->second));
        timers_.erase(timers_.begin(), end);
    }
    // Run outside the lock, as a callback may use now() or call_at(), which take the same mutex.
    for (auto& entry : due) {
        if (!entry.cancelled->exchange(true)) entry.callback();
    }
}

std::size_t ManualClock::pending_timers() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [deadline, entry] : timers_) {
        // Cancelled entries stay in the map until advance() reaches their deadline.
        if (!entry.cancelled->load()) ++count;
    }
    return count;
}

boost::asio::awaitable<void> sleep_until(Clock& clock, Instant deadline) {
    auto waker = std::make_shared<Waker>();
    auto timer = clock.call_at(deadline, [waker] { waker->wake(); });
    while (clock.now() < deadline) co_await waker->wait();
    timer.cancel();
}

boost::asio::awaitable<void> sleep_for(Clock& clock, Duration duration) {
    co_await sleep_until(clock, clock.now() + duration);
}

void Clock::sleep_until_blocking(Instant deadline) {
    if (now() >= deadline) return;
    auto waker = std::make_shared<Waker>();
    auto timer = call_at(deadline, [waker] { waker->wake(); });
    while (now() < deadline) waker->wait_blocking();
    timer.cancel();
}

void SteadyClock::sleep_until_blocking(Instant deadline) { std::this_thread::sleep_until(deadline); }

}  // namespace corvane
