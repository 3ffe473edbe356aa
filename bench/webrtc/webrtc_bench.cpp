// Two real peers on loopback inside a private network namespace: the time from the guest's offer to
// the three channels being open on both sides, the throughput of one reliable data channel, and
// full-HD video (receive-buffer drops, incomplete frames, how soon and how often the round-trip time
// is known).

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "webrtc/h264_frames.hpp"
#include "webrtc/peer_pair.hpp"
#include "webrtc/private_network.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool all_open(const std::vector<RtcEvent>& events) {
    return channel_open(events, control_label) && channel_open(events, input_label) &&
           channel_open(events, transfer_label);
}

// Each benchmark runs only inside its private network namespace; else it says why it was skipped.
bool inside_private_network(benchmark::State& state) {
    if (in_private_network()) return true;
    state.SkipWithError(("no private network namespace: " + private_network_problem()).c_str());
    return false;
}

bool built(benchmark::State& state, PeerPair& pair) {
    std::string problem;
    if (pair.build(&problem)) return true;
    state.SkipWithError(problem.c_str());
    return false;
}

void OfferToChannelsOpen(benchmark::State& state) {
    if (!inside_private_network(state)) return;
    Runtime runtime{2};
    for (auto _ : state) {
        PeerPair pair(runtime, {});
        if (!built(state, pair)) return;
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
    if (!inside_private_network(state)) return;
    constexpr std::size_t message_size = 12288;
    constexpr std::uint64_t total = 20ull << 20;
    constexpr std::uint64_t pause_above = 1 << 20;
    constexpr std::uint64_t resume_below = 256 << 10;
    Runtime runtime{2};
    PeerPair pair(runtime, {});
    if (!built(state, pair)) return;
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

// 150 access units of 1920×1080 with fine detail (IDR pictures of about 600 KB, one a second) written
// by the host at 30 frames/s. Counters: the datagrams the kernel
// dropped for a full socket receive buffer, the frames that reached the guest incomplete, the time from
// the first frame the guest received to the first round-trip time in the host's statistics, and how
// often that value changed in the 4 s after it appeared.
void FullHdVideo(benchmark::State& state) {
    if (!inside_private_network(state)) return;
    static const auto frames = encode_h264_frames(150, 1920, 1080, {4000000, true, 30});
    double receive_drops = 0, send_drops = 0, incomplete = 0, first_rtt_ms = 0, rtt_changes = 0;
    for (auto _ : state) {
        Runtime runtime{2};
        PeerPair pair(runtime, {});
        if (!built(state, pair)) return;
        pair.start_negotiation();
        auto ready = [](const std::vector<RtcEvent>& events) { return has_state(events, "connected") && all_open(events); };
        if (!pair.guest().wait_for(ready) || !pair.host().wait_for(ready) || !pair.host().screen_track) {
            state.SkipWithError("the peers did not connect");
            return;
        }
        const UdpBufferErrors before = udp_buffer_errors();
        const LocalTrack track = *pair.host().screen_track;
        std::thread writer([&] {
            const auto start = Clock::now();
            for (std::size_t i = 0; i < frames.size(); ++i) {
                std::this_thread::sleep_until(start + i * std::chrono::milliseconds(33));
                (void)block_on(runtime, write_track_sample(track, frames[i], std::chrono::milliseconds(33)));
            }
        });
        auto frames_seen = [](const std::vector<RtcEvent>& events) {
            std::size_t n = 0;
            for (const auto& e : events) n += e.is<RtcEvent::VideoFrame>() ? 1 : 0;
            return n;
        };
        pair.guest().wait_for([&](const auto& events) { return frames_seen(events) > 0; });
        const auto first_shown = Clock::now();
        std::optional<Clock::time_point> first_rtt;
        double last_rtt = 0;
        int changes = 0;
        while (true) {
            auto statistics = block_on(runtime, read_statistics(pair.host().peer));
            const RemoteInboundStatistics* video = statistics ? statistics->first_remote_inbound() : nullptr;
            if (video != nullptr && video->round_trip_time > 0) {
                if (!first_rtt) first_rtt = Clock::now();
                else if (video->round_trip_time != last_rtt) ++changes;
                last_rtt = video->round_trip_time;
            }
            const auto now = Clock::now();
            if (first_rtt ? now - *first_rtt > std::chrono::seconds(4) : now - first_shown > std::chrono::seconds(10))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        writer.join();
        pair.guest().wait_for([&](const auto& events) { return frames_seen(events) >= frames.size(); },
                              std::chrono::seconds(5));
        for (const auto& e : pair.guest().events())
            if (auto* frame = e.get_if<RtcEvent::VideoFrame>(); frame && (frame->lost > 0 || frame->data.empty()))
                ++incomplete;
        const UdpBufferErrors after = udp_buffer_errors();
        receive_drops += static_cast<double>(after.receive - before.receive);
        send_drops += static_cast<double>(after.send - before.send);
        first_rtt_ms += first_rtt ? std::chrono::duration<double, std::milli>(*first_rtt - first_shown).count() : -1;
        rtt_changes += changes;
    }
    state.counters["rcvbuf_drops"] = benchmark::Counter(receive_drops, benchmark::Counter::kAvgIterations);
    state.counters["sndbuf_drops"] = benchmark::Counter(send_drops, benchmark::Counter::kAvgIterations);
    state.counters["frames_incomplete"] = benchmark::Counter(incomplete, benchmark::Counter::kAvgIterations);
    state.counters["first_rtt_ms"] = benchmark::Counter(first_rtt_ms, benchmark::Counter::kAvgIterations);
    state.counters["rtt_changes_4s"] = benchmark::Counter(rtt_changes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(FullHdVideo)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane::testing
