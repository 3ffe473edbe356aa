// Channel throughput between two threads, and the JSON writer on a 16 KiB message.

#include <thread>

#include <benchmark/benchmark.h>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"

using namespace corvane;

namespace {

// Times integers passed from one thread to another, and a JSON message just over 16 KiB being
// written, dumped and parsed. Both channel benchmarks share one loop and differ only in capacity.
// The JSON benchmarks build their input before the timed loop, so only the serialising or parsing
// counts, and each result is also given as a rate of items or bytes.
void run_cross_thread(benchmark::State& state, std::size_t capacity) {
    const int items = 100000;
    for (auto _ : state) {
        auto [tx, rx] = make_channel<std::uint64_t>(capacity);
        // The sender moves into the thread's closure and is destroyed with it; the uncounted
        // receive loop below relies on recv_blocking then coming back empty.
        std::thread producer([tx = std::move(tx), items] {
            for (int i = 0; i < items; ++i) tx.send_blocking(static_cast<std::uint64_t>(i));
        });
        std::uint64_t sum = 0;
        while (auto v = rx.recv_blocking()) sum += *v;
        // Joined only after draining: with a capacity of 256, a producer joined first would block
        // on a full channel and never finish.
        producer.join();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_ChannelCrossThreadUnbounded(benchmark::State& state) { run_cross_thread(state, unbounded); }
void BM_ChannelCrossThreadBounded256(benchmark::State& state) { run_cross_thread(state, 256); }

// A signal message much like a real offer: a payload with a long SDP text and a few members.
Json sixteen_kib_payload() {
    std::string sdp;
    // The size is tested before appending, so the text may overshoot. The first pass adds 79 bytes
    // with port 40, the second writes port 479.
    while (sdp.size() < 16 * 1024) {
        sdp += "a=candidate:1 1 UDP 2122252543 127.0.0.1 4" + std::to_string(sdp.size() % 10000) +
               " typ host\r\na=rtpmap:102 H264/90000\r\n";
    }
    return Json{{"description", {{"type", "offer"}, {"sdp", sdp}}}, {"n", 1.5}, {"list", {1, 2, 3}}};
}

void BM_JsonWriter16KiB(benchmark::State& state) {
    const Json payload = sixteen_kib_payload();
    const Uuid session = Uuid::random();
    std::size_t bytes = 0;
    for (auto _ : state) {
        JsonWriter w;
        w.begin_object().member("type", "signal").member("sessionId", session).member("payload", payload).end_object();
        bytes = w.text().size();
        benchmark::DoNotOptimize(w.text().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// nlohmann's own dump of the same tree, as a reference point.
void BM_NlohmannDump16KiB(benchmark::State& state) {
    // Only the payload is dumped, without the outer members JsonWriter adds, so compare bytes per
    // second.
    const Json payload = sixteen_kib_payload();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = payload.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_StrictReader16KiB(benchmark::State& state) {
    JsonWriter w;
    w.begin_object().member("type", "signal").member("sessionId", Uuid::random()).member("payload", sixteen_kib_payload()).end_object();
    const std::string text = w.take();
    for (auto _ : state) {
        auto doc = parse_json_object(text);
        benchmark::DoNotOptimize(doc.ok());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Wall time, because the default main-thread CPU time would leave out the producer's work.
BENCHMARK(BM_ChannelCrossThreadUnbounded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelCrossThreadBounded256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JsonWriter16KiB);
BENCHMARK(BM_NlohmannDump16KiB);
BENCHMARK(BM_StrictReader16KiB);
BENCHMARK_MAIN();
