// Two real peers on loopback inside a private network namespace: the time from the guest's offer to
// the three channels being open on both sides, and the throughput of one reliable data channel.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "webrtc/peer_pair.hpp"
#include "webrtc/private_network.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool all_open(const std::vector<RtcEvent>& events) {
    return channel_open(events, control_label) && channel_open(events, input_label) &&
           channel_open(events, transfer_label);
}

void OfferToChannelsOpen(benchmark::State& state) {
    if (!in_private_network()) {
        state.SkipWithError(("no private network namespace: " + private_network_problem()).c_str());
        return;
    }
    Runtime runtime{2};
    for (auto _ : state) {
        PeerPair pair(runtime, {});
        std::string problem;
        if (!pair.build(&problem)) {
            state.SkipWithError(problem.c_str());
            return;
        }
        const auto start = Clock::now();
        pair.start_negotiation();
        const bool open = pair.guest().wait_for(all_open) && pair.host().wait_for(all_open);
        const auto elapsed = Clock::now() - start;
        if (!open) {
            state.SkipWithError("the channels did not open");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(OfferToChannelsOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// 20 MiB as 12288-byte texts on the ordered, reliable transfer channel; the sender pauses while more
// than 1 MiB waits in the stack and goes on below 256 KiB.
void DataChannelThroughput(benchmark::State& state) {
    if (!in_private_network()) {
        state.SkipWithError(("no private network namespace: " + private_network_problem()).c_str());
        return;
    }
    constexpr std::size_t message_size = 12288;
    constexpr std::uint64_t total = 20ull << 20;
    constexpr std::uint64_t pause_above = 1 << 20;
    constexpr std::uint64_t resume_below = 256 << 10;
    Runtime runtime{2};
    PeerPair pair(runtime, {});
    std::string problem;
    if (!pair.build(&problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    pair.host().count_messages_only();
    pair.start_negotiation();
    if (!pair.guest().wait_for(all_open) || !pair.host().wait_for(all_open)) {
        state.SkipWithError("the channels did not open");
        return;
    }
    auto channel = block_on(runtime, find_open_channel(pair.guest().peer, transfer_label));
    if (!channel) {
        state.SkipWithError("no transfer channel");
        return;
    }
    const std::string text(message_size, 'x');
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (std::uint64_t sent = 0; sent < total; sent += message_size) {
            if (buffered_amount(**channel) > pause_above) {
                while (buffered_amount(**channel) > resume_below) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!block_on(runtime, send_channel_text(pair.guest().peer, transfer_label, text))) {
                state.SkipWithError("send failed");
                return;
            }
            expected += message_size;
        }
        if (!pair.host().wait_for_message_bytes(expected, std::chrono::seconds(60))) {
            state.SkipWithError("not everything arrived");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(expected));
}
BENCHMARK(DataChannelThroughput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane::testing
