#pragma once
// A private PulseAudio server for tests that need real sound devices: null sinks only, its own runtime
// folder and socket, started as a child process and stopped by its process id.
//
// The default sink is the "speaker" and its monitor is what loopback capture records; the default
// source is the monitor of a second null sink, the "microphone feed", into which a test plays what the
// microphone hears.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvane::testing {

struct NullSink {
    std::string name;
    std::uint32_t rate = 48000;
    std::uint16_t channels = 2;
    std::string format = "s16le";  // PulseAudio's name: s16le, s32le, float32le, u8, ...
};

struct PulseSetup {
    NullSink speaker{"spk"};
    NullSink microphone_feed{"micfeed"};
    // A null sink renders its first two seconds in one block, so a recording of its monitor starts
    // that late. When set, both sinks are kept busy with silence at a short latency and the start
    // waits until their monitors deliver; recordings then start at once.
    bool ready_to_record = true;
};

class TonePlayer;

class PulseDaemon {
public:
    explicit PulseDaemon(PulseSetup setup = {});
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The server address for PULSE_SERVER and for clients that take one: "unix:/…/pulse.sock".
    const std::string& server() const { return server_; }
    const PulseSetup& setup() const { return setup_; }
    // Makes this process's own sound connections use this server.
    void use_in_this_process() const;

    pid_t pid() const { return pid_; }

private:
    PulseSetup setup_;
    TempDir folder_;
    std::string server_;
    pid_t pid_ = -1;
    std::vector<std::unique_ptr<TonePlayer>> keepers_;
};

// A server address at which no server answers.
std::string absent_pulse_server(const std::filesystem::path& folder);

}  // namespace corvane::testing
