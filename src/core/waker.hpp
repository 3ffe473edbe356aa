#pragma once
// The one place where a coroutine or a plain thread parks until some source has something for it.
// Sources only wake; the parked side then looks for itself, so no item is ever handed to a waiter
// that no longer wants it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/unique_task.hpp"

namespace corvane {

class Waker {
public:
    // Wakes the parked side, or makes its next wait return at once. Any thread.
    void wake() {
        UniqueTask resume;
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
            resume = std::move(parked_);
        }
        cv_.notify_all();
        if (resume) resume();
    }

    // Completes when woken since the last wait returned. The coroutine resumes on its own executor.
    boost::asio::awaitable<void> wait() {
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [this](auto handler) {
                auto executor = boost::asio::get_associated_executor(handler);
                std::unique_lock lock(mutex_);
                if (woken_) {
                    woken_ = false;
                    lock.unlock();
                    boost::asio::post(executor, std::move(handler));
                    return;
                }
                parked_ = [this, executor, h = std::move(handler)]() mutable {
                    {
                        std::lock_guard inner(mutex_);
                        woken_ = false;
                    }
                    boost::asio::post(executor, std::move(h));
                };
            },
            boost::asio::use_awaitable);
    }

    // Blocks a plain thread until woken or until `deadline`; true when woken.
    bool wait_blocking(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        std::unique_lock lock(mutex_);
        if (deadline) {
            if (!cv_.wait_until(lock, *deadline, [this] { return woken_; })) return false;
        } else {
            cv_.wait(lock, [this] { return woken_; });
        }
        woken_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    UniqueTask parked_;
};

}  // namespace corvane
