// One-way audio latency from the host's speaker to the guest's speaker (both null sinks of private
// PulseAudio servers) through two engine drivers on loopback, and the processor time of each audio
// thread while the sound flows.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <pulse/simple.h>

#include "audio_session.hpp"
#include "support/sound_probe.hpp"
#include "webrtc/private_network.hpp"

namespace corvane::testing {
namespace {

using Steady = std::chrono::steady_clock;
// Measures how long a tone takes to travel from one speaker to the other, and what the audio
// threads cost meanwhile. Each iteration plays a tone into the host's sink, while two recorder
// threads, already listening to both monitors, log when sound begins; the difference between the
// two onsets is the iteration's time. Both sides must fall silent before the next burst, or the
// recorders would see one long sound and log no new onset. Processor time is read from /proc
// before and after the whole run.
constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK = 480;  // 10 ms
constexpr float ONSET = 0.05f;

// Records a monitor continuously in 10 ms blocks and finds when sound begins: the time the first loud
// sample was recorded, taken from when its block arrived less the samples that followed it.
class OnsetRecorder {
public:
    OnsetRecorder(const std::string& server, const std::string& source) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, RATE, 1};
        // Only the last field, the fragment size, shapes a recording: 10 ms is 480 samples of 4
        // bytes, 1920 bytes. Small fragments keep a block's arrival close to the moment it was
        // recorded.
        pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), 0, 0, 0,
                                  static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec))};
        int error = 0;
        stream_ = pa_simple_new(server.c_str(), "corvane-bench", PA_STREAM_RECORD, source.c_str(), "onset", &spec,
                                nullptr, &attributes, &error);
        // Started in the constructor's body, when the mutex, condition variable and list declared
        // after the thread already exist. Without a stream there is no thread, and ok() tells the
        // caller.
        if (stream_ != nullptr) thread_ = std::thread([this] { run(); });
    }
    ~OnsetRecorder() {
        stop_ = true;
        // run() sees the flag only after its current read returns. The stream is freed after the
        // join because that read still uses it.
        if (thread_.joinable()) thread_.join();
        if (stream_ != nullptr) pa_simple_free(stream_);
    }
    bool ok() const { return stream_ != nullptr; }

    // The first onset after `after`, waiting for it up to `limit`.
    std::optional<Steady::time_point> onset_after(Steady::time_point after, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<Steady::time_point> found;
        // The condition is tested before the first wait, so an onset logged before this call is
        // found too. On a timeout the result stays empty.
        changed_.wait_for(lock, limit, [&] {
            for (auto t : onsets_)
                if (t >= after) {
                    found = t;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    void run() {
        std::vector<float> block(BLOCK);
        bool loud = false;
        while (!stop_) {
            int error = 0;
            // A failed read ends the thread; later calls to onset_after then find only onsets
            // already logged, or time out.
            if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) return;
            const auto arrived = Steady::now();
            auto first = std::find_if(block.begin(), block.end(), [](float x) { return std::fabs(x) > ONSET; });
            if (first == block.end()) {
                // A whole quiet block ends a sound.
                loud = false;
                continue;
            }
            // One onset per sound: loud blocks after the first are ignored until a whole block
            // stays quiet. A 440 Hz tone has about 4.4 periods in a block, so its zero crossings
            // do not end it.
            if (loud) continue;
            loud = true;
            // Counts from the first loud sample to the block's end. If that sample is at index
            // 360, 120 samples remain, and the onset is 2.5 ms before the arrival.
            const auto after = static_cast<double>(block.end() - first) / RATE;
            std::lock_guard lock(mutex_);
            onsets_.push_back(arrived - std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(after)));
            changed_.notify_all();
        }
    }

    pa_simple* stream_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ and never cleared, which is why onset_after needs a lower bound to pass
    // over earlier bursts.
    std::vector<Steady::time_point> onsets_;
};

// Processor time (user + system) of a process's threads whose names begin with `prefix`.
std::chrono::duration<double> thread_cpu(pid_t pid, const std::string& prefix) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double seconds = 0;
    DIR* dir = opendir(tasks.c_str());
    // A process that is gone counts as zero.
    if (dir == nullptr) return std::chrono::duration<double>(0);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The thread's name stands in parentheses and may itself hold spaces or parentheses, so it
        // runs from the first opening one to the last closing one.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        // A thread that ended since the directory was read leaves an empty line and is skipped.
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1).rfind(prefix, 0) != 0) continue;
        // Skips the parenthesis and the space, so the first field read is number 3. Fields 14 and
        // 15 are user and system time in clock ticks: at 100 ticks a second, 150 and 50 make 2
        // seconds.
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        seconds += (utime + stime) / tick;
    }
    closedir(dir);
    return std::chrono::duration<double>(seconds);
}

// One group of threads to follow: start holds its processor time before the first burst, and
// counter names the figure reported.
struct CpuWatch {
    pid_t pid;
    std::string prefix;
    std::string counter;
    std::chrono::duration<double> start{};
};

void AudioLatencySinkToSink(benchmark::State& state) {
    if (!in_private_network()) {
        state.SkipWithError(("no private network namespace: " + private_network_problem()).c_str());
        return;
    }
    AudioSessionPair pair(true, true);
    OnsetRecorder played(pair.host_pulse().server(), "spk.monitor");
    OnsetRecorder heard(pair.guest_pulse().server(), "spk.monitor");
    if (!played.ok() || !heard.ok()) {
        state.SkipWithError("the monitors cannot be recorded");
        return;
    }
    // The corvane-audio prefixes are 15 characters long, the most Linux keeps of a thread's name,
    // so a longer prefix would match nothing.
    std::vector<CpuWatch> watches{
        {pair.host().pid(), "corvane-audio-c", "host_capture_cpu_%"},
        {pair.host().pid(), "corvane-audio-r", "host_playback_cpu_%"},
        {pair.guest().pid(), "corvane-audio-c", "guest_capture_cpu_%"},
        {pair.guest().pid(), "corvane-audio-r", "guest_playback_cpu_%"},
        {pair.host().pid(), "threaded-ml", "host_device_callbacks_cpu_%"},
        {pair.guest().pid(), "threaded-ml", "guest_device_callbacks_cpu_%"},
    };
    for (auto& w : watches) w.start = thread_cpu(w.pid, w.prefix);
    const auto started = Steady::now();

    std::vector<double> latencies;
    for (auto _ : state) {
        // Taken before the player starts, so this burst's onset cannot fall before the bound.
        const auto before = Steady::now();
        std::optional<Steady::time_point> at_host, at_guest;
        {
            TonePlayer burst(pair.host_pulse().server(), "spk", 440.0);
            at_host = played.onset_after(before, std::chrono::seconds(5));
            // Searching from the host's onset keeps earlier sounds at the guest out of the result.
            if (at_host) at_guest = heard.onset_after(*at_host, std::chrono::seconds(5));
        }
        if (!at_host || !at_guest) {
            state.SkipWithError("a tone burst did not arrive");
            return;
        }
        // Both times come from this process's steady clock, so they can be subtracted directly,
        // and any recording delay common to both cancels out.
        const double latency = std::chrono::duration<double>(*at_guest - *at_host).count();
        latencies.push_back(latency);
        state.SetIterationTime(latency);
        // Quiet on both sides before the next burst.
        if (!wait_for_level(pair.guest_pulse().server(), "spk.monitor", false, 0.005)) {
            state.SkipWithError("the guest's speaker did not fall silent");
            return;
        }
    }
    // Covers the silences between bursts too, so the percentages are averages over the whole run,
    // where 100 is one full core.
    const double elapsed = std::chrono::duration<double>(Steady::now() - started).count();
    for (auto& w : watches)
        state.counters[w.counter] = 100.0 * (thread_cpu(w.pid, w.prefix) - w.start).count() / elapsed;
    std::sort(latencies.begin(), latencies.end());
    // With ten bursts this is index 5, the sixth smallest, not the mean of the middle two.
    state.counters["median_ms"] = 1000.0 * latencies[latencies.size() / 2];
    state.counters["max_ms"] = 1000.0 * latencies.back();
}
BENCHMARK(AudioLatencySinkToSink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace corvane::testing
