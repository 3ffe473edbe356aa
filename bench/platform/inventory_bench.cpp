// Cost of one inventory collection of this computer, and how late after its limit a helper program
// that does not end is killed (the check runs at least every 200 ms).

#include <chrono>

#include <benchmark/benchmark.h>

#include "platform/inventory_collector.hpp"

namespace {

void collect_this_computer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(corvane::collect_inventory(0));
}
BENCHMARK(collect_this_computer)->Unit(benchmark::kMillisecond);

// Reported time: from the limit to the helper's end.
void helper_killed_after_limit(benchmark::State& state) {
    const auto limit = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(corvane::run_helper_program({"sleep", "30"}, limit));
        const auto late = std::chrono::steady_clock::now() - start - limit;
        state.SetIterationTime(std::chrono::duration<double>(late).count());
    }
}
BENCHMARK(helper_killed_after_limit)->Arg(250)->Arg(1000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
