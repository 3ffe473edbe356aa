#pragma once
// Two engine drivers in a session with the audio permission, each with its own private PulseAudio
// server (or none), through the local signalling service. The process must already be in its private
// network namespace: every child (service, servers, drivers) shares it, and ICE stays on 127.0.0.1.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "driver_process.hpp"
#include "support/pulse_daemon.hpp"
#include "support/temp_dir.hpp"
#include "transport/signal_service_process.hpp"

namespace corvane::testing {

class AudioSessionPair {
public:
    // `host_sound` / `guest_sound`: whether that side has a sound server; without one its drivers
    // point at a socket where nobody answers. Returns once both sides have reported their audio.
    AudioSessionPair(bool host_sound, bool guest_sound);
    // Ends the session, as the guest, when it still runs.
    ~AudioSessionPair();

    DriverProcess& host() { return *host_; }
    DriverProcess& guest() { return *guest_; }
    // The side's sound server; only for a side that has one.
    PulseDaemon& host_pulse() { return *host_pulse_; }
    PulseDaemon& guest_pulse() { return *guest_pulse_; }
    // The side's log file.
    std::string host_log() const;
    std::string guest_log() const;

    // The next "Session" line of `kind` for which `match` holds.
    static Json wait_session(DriverProcess& side, const std::string& kind,
                             const std::function<bool(const Json&)>& match = {},
                             std::chrono::milliseconds limit = std::chrono::seconds(20));
    // How many "Session" lines of that kind and text were read so far.
    static std::size_t count_notices(const DriverProcess& side, const std::string& text);

private:
    SignalServiceProcess service_;
    TempDir host_dir_;
    TempDir guest_dir_;
    TempDir no_server_dir_;
    std::unique_ptr<PulseDaemon> host_pulse_;
    std::unique_ptr<PulseDaemon> guest_pulse_;
    std::optional<DriverProcess> host_;
    std::optional<DriverProcess> guest_;
};

// Records `source` of `server` in 100 ms pieces until a piece's level is above (`sound`) or below
// (not `sound`) `level`; false when that has not happened within `limit`.
bool wait_for_level(const std::string& server, const std::string& source, bool sound, double level,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace corvane::testing
