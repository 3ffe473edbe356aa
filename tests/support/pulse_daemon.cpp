/*
 * Runs a pulseaudio child process with two null sinks, reached through a socket in a private
 * folder. The constructor writes the startup script, forks and polls the socket; if
 * ready_to_record is set, it also keeps a player on each sink and checks that each monitor
 * delivers data. The destructor drops the players before it ends the server.
 */
#include "support/pulse_daemon.hpp"

#include "support/file_text.hpp"
#include "support/spawn.hpp"
#include "support/sound_probe.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvane::testing {

namespace {

// For example, name "spk", rate 48000, 2 channels and format "s16le" give "load-module
// module-null-sink sink_name=spk rate=48000 channels=2 format=s16le". Values are not quoted, so a
// name must not contain spaces.
std::string sink_line(const NullSink& sink) {
    return "load-module module-null-sink sink_name=" + sink.name + " rate=" + std::to_string(sink.rate) +
           " channels=" + std::to_string(sink.channels) + " format=" + sink.format + "\n";
}

}  // namespace

PulseDaemon::PulseDaemon(PulseSetup setup) : setup_(std::move(setup)) {
    const auto dir = folder_.path();
    const auto socket_path = (dir / "pulse.sock").string();
    server_ = "unix:" + socket_path;
    std::filesystem::create_directories(dir / "xdg");
    std::filesystem::permissions(dir / "xdg", std::filesystem::perms::owner_all);
    {
        // The scope closes the script before the fork, so the server reads it whole. The default
        // source is the feed sink's monitor: what a test plays into that sink is recorded as the
        // microphone.
        std::ofstream script(dir / "pa.pa");
        script << "load-module module-native-protocol-unix socket=" << socket_path << " auth-anonymous=1\n"
               << sink_line(setup_.speaker) << sink_line(setup_.microphone_feed)
               << "set-default-sink " << setup_.speaker.name << "\n"
               << "set-default-source " << setup_.microphone_feed.name << ".monitor\n";
    }
    const auto log = (dir / "pulse.log").string();
    const auto script = "--file=" + (dir / "pa.pa").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setenv("XDG_RUNTIME_DIR", (dir / "xdg").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("PULSE_SERVER");
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // With -n the default script is skipped and only pa.pa loads modules. The negative idle
        // time keeps the server running without clients.
        execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", script.c_str(), "--exit-idle-time=-1",
               "--use-pid-file=no", "--log-target=stderr", "--realtime=no", "--high-priority=no",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The server answers on its socket once it has loaded the script (about 0.2 s).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!unix_socket_answers(socket_path)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped here, so no signal is sent, unlike on the timeout below.
            pid_ = -1;
            throw std::runtime_error("pulseaudio did not start: " + file_text(log));
        }
        if (std::chrono::steady_clock::now() > limit) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("pulseaudio did not answer: " + file_text(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!setup_.ready_to_record) return;
    for (const auto* sink : {&setup_.speaker, &setup_.microphone_feed}) {
        // Both at the sink's own rate: a stream of another rate reaching an idle sink makes the server
        // switch the sink to that rate.
        keepers_.push_back(std::make_unique<TonePlayer>(server_, sink->name, 440.0, 0.0f, sink->rate));
        if (record_sound(server_, sink->name + ".monitor", 0.01, sink->rate).empty()) {
            // The players go while the server still runs, as in the destructor, which does not run
            // after this throw.
            keepers_.clear();
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("the monitor of " + sink->name + " delivers nothing: " + file_text(log));
        }
    }
}

PulseDaemon::~PulseDaemon() {
    keepers_.clear();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Changes the environment of the whole process, and the variable stays set after this object is
// gone.
void PulseDaemon::use_in_this_process() const {
    setenv("PULSE_SERVER", server_.c_str(), 1);
}

// Nothing here creates this socket, so connecting fails as long as the folder holds no such file.
std::string absent_pulse_server(const std::filesystem::path& folder) {
    return "unix:" + (folder / "no-pulse.sock").string();
}

}  // namespace corvane::testing
