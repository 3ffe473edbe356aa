// A file of 20 MiB sent from the guest's engine driver to the host's in a running session (the host's
// screen flowing the other way), on loopback inside a private network namespace, set up as the
// end-to-end tests do. Reported: the time from the receiver's acceptance to the saved file, the
// throughput, and how far the sender's resident memory rose above what it held before the file was
// chosen (its peak, reset before each transfer).

#include "e2e/session_fixture.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

namespace corvane::testing {
namespace {

using BenchClock = std::chrono::steady_clock;
constexpr std::uint64_t file_size = 20ull << 20;

// A "VmRSS:"/"VmHWM:" line of /proc/<pid>/status, in bytes; 0 when it cannot be read.
std::uint64_t memory_figure(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
    }
    return 0;
}

// The end-to-end session, used outside a test run.
class BenchSession final : public SessionEndToEnd {
public:
    // False when the session could not be started.
    bool open() {
        start_session(Json{{"files", true}});
        return !::testing::Test::HasFailure();
    }
    DriverProcess& sender() { return *guest; }
    DriverProcess& receiver() { return *host; }
    const std::filesystem::path& folder() const { return files.path(); }
    Json event(DriverProcess& side, const std::string& kind, const std::string& text, std::chrono::seconds limit) {
        return session_line(side, kind, [&](const Json& s) { return text.empty() || s.value("text", "") == text; },
                            limit);
    }

private:
    void TestBody() override {}
};

// Starts the process's peak resident size anew from its current size.
bool reset_peak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

void FileTransfer20MiB(benchmark::State& state) {
    if (!in_private_network()) {
        state.SkipWithError(("no private network namespace: " + private_network_problem()).c_str());
        return;
    }
    BenchSession session;
    if (!session.open()) {
        state.SkipWithError("the session did not start");
        return;
    }
    DriverProcess& guest = session.sender();
    DriverProcess& host = session.receiver();
    const auto source = session.folder() / "relatorio.bin";
    {
        std::vector<char> bytes(file_size);
        std::mt19937_64 engine(7);
        for (auto& b : bytes) b = static_cast<char>(engine());
        std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto destination = session.folder() / "recebido.bin";
    const std::string saved = "Arquivo recebido e salvo em " + destination.string();
    const std::string sent = "Enviado · relatorio.bin";

    double seconds = 0;
    double growth = 0;
    for (auto _ : state) {
        if (!reset_peak(guest.pid())) {
            state.SkipWithError("the peak resident size cannot be reset");
            return;
        }
        const std::uint64_t before = memory_figure(guest.pid(), "VmRSS:");
        guest.send({{"command", "sendFile"}, {"path", source.string()}});
        Json offered = session.event(host, "FileOffered", "", std::chrono::seconds(20));
        const auto start = BenchClock::now();
        host.send({{"command", "decideFile"}, {"id", offered["id"]}, {"path", destination.string()}});
        const bool done = session.event(host, "Notice", saved, std::chrono::seconds(120)).is_object() &&
                          session.event(guest, "DetailText", sent, std::chrono::seconds(10)).is_object();
        const double elapsed = std::chrono::duration<double>(BenchClock::now() - start).count();
        if (!done) {
            state.SkipWithError("the file did not arrive");
            return;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        const std::uint64_t peak = memory_figure(guest.pid(), "VmHWM:");
        growth = std::max(growth, static_cast<double>(peak > before ? peak - before : 0));
    }
    const double mib = static_cast<double>(file_size) / (1 << 20);
    state.counters["MiB/s"] = mib * static_cast<double>(state.iterations()) / seconds;
    state.counters["sender_rss_growth_MiB"] = growth / (1 << 20);
    state.counters["allowed_growth_MiB"] = mib + 4;
}
BENCHMARK(FileTransfer20MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane::testing
