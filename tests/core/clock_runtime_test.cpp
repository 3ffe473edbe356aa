#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/runtime_entry.hpp"
#include "core/thread_name.hpp"

using namespace corvane;
using namespace std::chrono_literals;

TEST(ManualClock, SleepEndsOnlyWhenTimeIsAdvancedPastTheDeadline) {
    Runtime runtime(1, 1);
    ManualClock clock;
    std::atomic<bool> woke{false};
    // Coroutine parameters live in the frame; a spawned lambda's captures would not.
    runtime.spawn([](ManualClock& clock, std::atomic<bool>& woke) -> Task<void> {
        co_await sleep_for(clock, 30s);
        woke = true;
    }(clock, woke));
    while (clock.pending_timers() == 0) std::this_thread::yield();
    clock.advance(29s);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke.load());
    clock.advance(1s);
    for (int i = 0; i < 200 && !woke; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST(ManualClock, CancelledCallbacksNeverRun) {
    ManualClock clock;
    int runs = 0;
    auto handle = clock.call_at(clock.now() + 1s, [&] { ++runs; });
    handle.cancel();
    clock.advance(2s);
    EXPECT_EQ(runs, 0);
    clock.call_at(clock.now() - 1s, [&] { ++runs; });  // already due: runs at once
    EXPECT_EQ(runs, 1);
}

TEST(SteadyClock, SleepWaitsForRealTime) {
    Runtime runtime(1, 1);
    auto start = std::chrono::steady_clock::now();
    runtime.block_on([&]() -> Task<void> { co_await sleep_for(runtime.clock(), 30ms); }());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Runtime, WorkersAreNamedAndBlockingWorkRunsOnThePool) {
    Runtime runtime;
    auto names = runtime.block_on([&]() -> Task<std::pair<std::string, bool>> {
        std::string worker = current_thread_name();
        bool on_pool_is_worker = co_await run_blocking(runtime.blocking_pool(), [&] { return runtime.is_worker_thread(); });
        // Work that owns memory: a double destruction of the job would show under the sanitizers.
        // (Named first: g++ 12 destroys a lambda temporary inside a co_await expression twice.)
        auto echo = [text = std::string(100, 'x')] { return text; };
        std::string echoed = co_await run_blocking(runtime.blocking_pool(), std::move(echo));
        EXPECT_EQ(echoed.size(), 100u);
        co_return std::pair{worker, on_pool_is_worker};
    }());
    EXPECT_EQ(names.first, "corvane-rede");
    EXPECT_FALSE(names.second);
}

TEST(Runtime, BlockingWorkPassesExceptionsBack) {
    Runtime runtime(1, 1);
    EXPECT_THROW(runtime.block_on([&]() -> Task<int> {
        co_return co_await run_blocking(runtime.blocking_pool(), []() -> int { throw std::runtime_error("x"); });
    }()),
                 std::runtime_error);
}

TEST(Runtime, BlockOnPassesResultsWithoutADefaultConstructor) {
    Runtime runtime(1, 1);
    auto ok = runtime.block_on([]() -> Task<Result<int, std::string>> { co_return 7; }());
    EXPECT_EQ(*ok, 7);
    auto failed = runtime.block_on([]() -> Task<Result<int, std::string>> { co_return fail("falhou"); }());
    EXPECT_EQ(failed.error(), "falhou");
}

TEST(RuntimeEntry, RunsOnTheRuntimeUntilItStopsThenGivesNothing) {
    auto runtime = std::make_unique<Runtime>(1, 1);
    const RuntimeEntry entry(runtime->executor());
    auto on_worker = entry.block_on([&]() -> Task<Result<bool, std::string>> { co_return runtime->is_worker_thread(); }());
    ASSERT_TRUE(on_worker);
    EXPECT_TRUE(**on_worker);
    EXPECT_THROW(entry.block_on([]() -> Task<int> { throw std::runtime_error("x"); }()), std::runtime_error);

    // A task waiting in the queue when the runtime stops never runs, and its caller stops waiting.
    std::promise<void> release;
    boost::asio::post(runtime->executor(), [held = release.get_future().share()] { held.wait(); });
    std::atomic<bool> ran{false};
    auto waiting = std::async(std::launch::async, [&] {
        return entry.block_on([&]() -> Task<int> {
            ran = true;
            co_return 1;
        }());
    });
    runtime->io_context().stop();
    release.set_value();
    runtime->shutdown();
    EXPECT_EQ(waiting.get(), std::nullopt);
    runtime.reset();
    EXPECT_FALSE(ran);
    // Later calls give nothing at once.
    EXPECT_EQ(entry.block_on([]() -> Task<int> { co_return 2; }()), std::nullopt);
}

TEST(ThreadName, OsNameIsCutToFifteenBytesOnACharacterBoundary) {
    EXPECT_EQ(os_thread_name("corvane-rede"), "corvane-rede");
    EXPECT_EQ(os_thread_name("corvane-decodificador"), "corvane-decodif");
    // "ã" is two bytes: a cut inside it would leave half a character.
    EXPECT_EQ(os_thread_name("corvane-áudio-captura"), "corvane-áudio-");
    EXPECT_EQ(os_thread_name("corvane-abcdefç"), "corvane-abcdef");
    std::thread t([] {
        set_current_thread_name("corvane-audio-reproducao");
        EXPECT_EQ(current_thread_name(), "corvane-audio-reproducao");
        char os_name[16] = {};
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
        EXPECT_STREQ(os_name, "corvane-audio-r");
    });
    t.join();
}

// Code that waits for a detached thread to be gone looks for its name: the name must be there as soon
// as the start returns, even when the new thread has not run a single instruction yet.
TEST(ThreadName, ADetachedThreadCarriesItsNameBeforeItRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(start_detached_thread("corvane-teste-nome", [released] { released.wait(); }));
    bool named = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "corvane-teste-n";
    }
    release.set_value();
    EXPECT_TRUE(named);
}
