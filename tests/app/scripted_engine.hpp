#pragma once
// An engine that plays a script, for tests of the whole program in a window: its events are the
// engine driver's output lines (tools/engine-driver/README.md) read from a file or FIFO, and every
// command the interface gives is appended to a log as the driver's input line.
//
// Lines already waiting when the host task starts are posted before the first frame; later ones as
// they come. A SessionStarted line opens a session whose commands are logged the same way; a line
// {"frame": {"ppm": PATH}} publishes that picture (binary PPM) as the session's newest remote frame. A
// path is read once and kept, so that a script can play frames at a video's rate without the reading
// counting as the program's work. With CORVANE_SCRIPT_NATIVE_SAVE_DIALOG=1 the save dialog is the
// program's real one as well: its answer comes back to the interface, which then decides the file in
// the scripted session.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/engine_facade.hpp"
#include "core/json.hpp"
#include "engine/latest_frame_slot.hpp"
#include "media/video_decoder.hpp"

namespace corvane::testing {

class ScriptedEngine final : public app::EngineFacade {
public:
    ScriptedEngine(Runtime& runtime, std::filesystem::path events, std::filesystem::path command_log);
    ~ScriptedEngine() override;

    void start_host_task(app::HostTaskStart start) override;
    OneshotSender<CancelSignal> connect(app::ConnectAttempt attempt, EngineEventSink sink,
                                        SessionBusyFlag session_active) override;
    void probe(std::string code, std::optional<Uuid> device_id, EngineEventSink sink) override;
    bool choose_file_to_send(Uuid session, EngineEventSink sink) override;
    void choose_save_path(Uuid session, std::string transfer_id, std::string suggested_name,
                          EngineEventSink sink) override;

private:
    void log(const Json& line);
    // Posts every complete line in `pending_`.
    void post_lines();
    void post(const std::string& line);
    // Reads what is there without waiting; false at the end of the input.
    bool read_available();
    void read_until_stopped();

    Runtime& runtime_;
    std::filesystem::path events_path_;
    std::filesystem::path log_path_;
    std::mutex log_mutex_;
    EngineEventSink sink_;
    int events_fd_ = -1;
    int keep_open_fd_ = -1;  // our own writer, so that a FIFO never reports its end between writers
    int stop_fd_ = -1;
    bool native_save_dialog_ = false;
    std::string pending_;
    LatestFrameSlot latest_frame_;  // the last session's, for the "frame" lines
    std::map<std::string, media::RgbaPicture> pictures_;  // by path
    std::atomic<std::uint64_t> latest_attempt_{0};  // of the interface's last connect
    std::thread reader_;
};

}  // namespace corvane::testing
