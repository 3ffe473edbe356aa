#pragma once
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"

namespace corvane {

// Runs `work()` on the pool for blocking work and resumes the caller on its own executor; an exception
// thrown by `work` reaches the caller. Unlike a temporary inside the co_await expression, the named
// job keeps g++ 12 from destroying the captured work twice.
template <class F>
Task<std::invoke_result_t<F>> run_on_pool(boost::asio::thread_pool& pool, F work) {
    using R = std::invoke_result_t<F>;
    auto job = [work = std::move(work)]() mutable -> Task<R> { co_return work(); };
    auto completion = boost::asio::co_spawn(pool, std::move(job), boost::asio::use_awaitable);
    co_return co_await std::move(completion);
}

}  // namespace corvane
