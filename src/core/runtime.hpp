#pragma once
// The asynchronous runtime: one io_context run by the "corvane-rede" threads, a pool for blocking work
// and the clock its tasks use.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/clock.hpp"

namespace corvane {

// A coroutine task. g++ 12 destroys twice any brace-initialised aggregate or lambda temporary that
// stands inside a co_await expression (`co_await f(Event{text})`, `co_await g([s] {...})`): when it
// owns memory, name it first (`Event e{text}; co_await f(std::move(e));`).
template <class T>
using Task = boost::asio::awaitable<T>;

// Starts a task that runs on its own on `executor`; an exception escaping it is logged, never rethrown.
void spawn_task(const boost::asio::any_io_executor& executor, Task<void> task);

// Tasks parked on a channel are resumed through the runtime's io_context, so the runtime must outlive
// every channel end its tasks wait on (own it first, drop it last).
class Runtime {
public:
    static constexpr std::size_t default_workers = 4;
    static constexpr std::size_t default_blocking_threads = 8;

    explicit Runtime(std::size_t workers = default_workers,
                     std::size_t blocking_threads = default_blocking_threads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io_context() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::thread_pool& blocking_pool() { return pool_; }
    Clock& clock() { return clock_; }

    // Starts a task that runs on its own; an exception escaping it is logged, never rethrown.
    void spawn(Task<void> task) { spawn_task(io_.get_executor(), std::move(task)); }

    // Blocks the calling thread, which must not be a runtime thread, until `task` completes.
    template <class T>
    T block_on(Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
        } else {
            // Asio's completion hands over a default-constructed T with an exception; the optional
            // lets results without a default constructor (Result<T, E>) through.
            auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
            return *boost::asio::co_spawn(io_, wrapped(std::move(task)), boost::asio::use_future).get();
        }
    }

    // True on the runtime's own worker threads.
    bool is_worker_thread() const;

    // Stops the workers and the pool and joins them. Tasks still parked are destroyed.
    void shutdown();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool pool_;
    SteadyClock clock_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

// Runs `work()` on the pool for blocking work; the coroutine resumes on its own executor afterwards.
// An exception thrown by `work` reaches the caller.
template <class F>
Task<std::invoke_result_t<F>> run_blocking(boost::asio::thread_pool& pool, F work) {
    using R = std::invoke_result_t<F>;
    auto job = [work = std::move(work)]() mutable -> Task<R> { co_return work(); };
    auto completion = boost::asio::co_spawn(pool, std::move(job), boost::asio::use_awaitable);
    co_return co_await std::move(completion);
}

}  // namespace corvane
