// Cost of one password check (one scrypt evaluation, N 16384, r 8, p 1) and of one locked
// load-modify-save of a small settings file.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "settings/password_records.hpp"
#include "settings/settings_store.hpp"

namespace {

void password_check(benchmark::State& state) {
    // Made once, outside the timed loop, so that the cost of making the record stays out of the
    // figure.
    const auto record = corvane::make_password_record("senha-do-gestor-123");
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvane::password_matches(record->salt, record->hash, "senha-do-gestor-123"));
    }
}
BENCHMARK(password_check)->Unit(benchmark::kMillisecond);

void locked_update(benchmark::State& state) {
    // mkdtemp writes the folder's real name over the six X's, so it needs a string it may modify,
    // not a constant one.
    std::string folder = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("mkdtemp");
        return;
    }
    ::setenv("APPDATA", folder.c_str(), 1);
    int counter = 0;
    for (auto _ : state) {
        // The counter goes up on each pass, so every save stores a value different from the one
        // just loaded.
        auto saved = corvane::update_settings([&](corvane::Settings& s) { s["counter"] = ++counter; });
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    // Runs after the loop has ended, so the removal is not timed.
    std::filesystem::remove_all(folder);
}
BENCHMARK(locked_update)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
