/*
 * Plays a script of event lines to the interface as if an engine had produced them, and appends
 * the interface's commands to a log as JSON lines. Starting the host task stores the sink, posts
 * what the script already holds and, if more can come, leaves a thread reading on. Bytes gather in
 * a buffer, are cut into lines and become events or pictures. Commands travel the other way
 * through channels that coroutines on the runtime empty into the log. A picture line needs an
 * earlier SessionStarted line, which creates the slot it is published to.
 */
#include "scripted_engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <fstream>
#include <iostream>

#include "command_line_writer.hpp"
#include "core/json_writer.hpp"
#include "event_line_reader.hpp"

namespace corvane::testing {

namespace {

// Runs until the channel yields no more commands. The receiver and the log function are taken by
// value, so that they live in the coroutine across its suspensions, after the caller has returned.
Task<void> log_commands(Receiver<HostCommand> commands, std::function<void(const Json&)> log) {
    while (auto command = co_await commands.recv()) log(engine_driver::host_command_line(*command));
}

// Spawned anew for each SessionStarted line, since every session has a channel of its own.
Task<void> log_session_commands(Receiver<SessionCommand> commands, std::function<void(const Json&)> log) {
    while (auto command = co_await commands.recv()) log(engine_driver::session_command_line(*command));
}

// A binary PPM (P6, maxval 255) as an opaque RGBA picture; none when the file is not one.
std::optional<media::RgbaPicture> read_ppm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned width = 0, height = 0, maxval = 0;
    // Extraction skips the white space between the header's fields. A header with a comment line
    // fails here, since "#" is not a number.
    if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 || width == 0 || height == 0)
        return std::nullopt;
    // Exactly one white-space byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that happen to have such a value.
    in.get();
    // Widened before multiplying, so that the product is not computed in unsigned int, where it
    // could wrap.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return std::nullopt;
    // Filled with 255 beforehand, so the loop only has to write the colours and alpha stays
    // opaque. The second pixel, for example, goes from byte 3 to byte 4.
    media::RgbaPicture picture{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 255), width,
                               height};
    for (std::size_t i = 0, o = 0; i < rgb.size(); i += 3, o += 4) {
        picture.rgba[o] = rgb[i];
        picture.rgba[o + 1] = rgb[i + 1];
        picture.rgba[o + 2] = rgb[i + 2];
    }
    return picture;
}

// Logs at most one line, and none when the wait ends without a signal.
Task<void> log_cancel(Receiver<CancelSignal> cancel, std::function<void(const Json&)> log) {
    if (co_await cancel.recv()) log(engine_driver::cancel_line());
}

}  // namespace

ScriptedEngine::ScriptedEngine(Runtime& runtime, std::filesystem::path events, std::filesystem::path command_log)
    : runtime_(runtime), events_path_(std::move(events)), log_path_(std::move(command_log)) {
    const char* native = std::getenv("CORVANE_SCRIPT_NATIVE_SAVE_DIALOG");
    native_save_dialog_ = native != nullptr && std::string_view(native) == "1";
    // Becomes readable when the destructor writes to it, which wakes the reader out of a poll that
    // has no timeout.
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
}

// The order matters: wake the reader, wait for it, then close. Closing first would leave the
// thread polling descriptors that are closed or already reused for something else.
ScriptedEngine::~ScriptedEngine() {
    const std::uint64_t one = 1;
    if (stop_fd_ >= 0) (void)::write(stop_fd_, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    for (int fd : {events_fd_, keep_open_fd_, stop_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

void ScriptedEngine::log(const Json& line) {
    // Lines come from the coroutines and from direct calls of the interface, so the lock keeps
    // them whole. The file is opened and closed for each line, so a test can read it while the
    // program runs.
    std::lock_guard lock(log_mutex_);
    std::ofstream(log_path_, std::ios::app) << write_json(line) << '\n' << std::flush;
}

void ScriptedEngine::start_host_task(app::HostTaskStart start) {
    // Stored before any line is posted, because post() forwards through it.
    sink_ = start.sink;
    runtime_.spawn(log_commands(std::move(start.commands), [this](const Json& line) { log(line); }));
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, and reading would block instead
    // of reporting that nothing is there yet.
    events_fd_ = ::open(events_path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (events_fd_ < 0) {
        std::cerr << "motor roteirizado: não abriu " << events_path_ << '\n';
        return;
    }
    struct stat info {};
    // Holding a write end of its own keeps the FIFO from reporting its end whenever a test's
    // writer closes. The read end is already open, so this open does not wait.
    if (::fstat(events_fd_, &info) == 0 && S_ISFIFO(info.st_mode))
        keep_open_fd_ = ::open(events_path_.c_str(), O_WRONLY | O_CLOEXEC);
    // What the script already holds reaches the interface before its first frame.
    const bool more = read_available();
    post_lines();
    // Started only after the first lines are posted, so the buffer is never used by two threads at
    // once. A plain file has been read to its end by now and needs no thread.
    if (more) reader_ = std::thread([this] { read_until_stopped(); });
}

bool ScriptedEngine::read_available() {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(events_fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // True means nothing more for now. False means the end of the input or a read error, after
        // which reading on is pointless.
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

void ScriptedEngine::read_until_stopped() {
    pollfd fds[2] = {{events_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) >= 0) {
        // Looked at before the script, so a stop wins over lines still waiting.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const bool more = read_available();
        post_lines();
        if (!more) return;
    }
}

// An unfinished line stays in the buffer until its newline arrives: "ab\ncd" posts "ab" and keeps
// "cd". The last line of a plain file therefore needs a newline too.
void ScriptedEngine::post_lines() {
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.find_first_not_of(" \t\r") != std::string::npos) post(line);
    }
}

void ScriptedEngine::post(const std::string& line) {
    // {"frame": {"ppm": PATH}}: the picture the open session's decoder would publish.
    if (const Json frame = Json::parse(line, nullptr, false); frame.is_object() && frame.contains("frame")) {
        const Json& spec = frame["frame"];
        const std::string path =
            spec.is_object() && spec.contains("ppm") && spec["ppm"].is_string() ? spec["ppm"].get<std::string>() : "";
        // Pictures are kept by path, so a repeated frame does not read the file again, and a later
        // change to the file goes unnoticed. A failed read is not kept and is tried again next
        // time.
        auto known = pictures_.find(path);
        if (known == pictures_.end() && !path.empty()) {
            if (auto picture = read_ppm(path)) known = pictures_.emplace(path, std::move(*picture)).first;
        }
        if (known == pictures_.end() || !latest_frame_) {
            std::cerr << "motor roteirizado: quadro sem sessão ou PPM inválido: " << line << '\n';
            return;
        }
        // As the decoder does: into the storage the viewer handed back.
        auto storage = latest_frame_->reusable_storage();
        // Copied rather than moved, since the kept picture must serve later lines with the same
        // path.
        storage.assign(known->second.rgba.begin(), known->second.rgba.end());
        latest_frame_->publish(media::RgbaPicture{std::move(storage), known->second.width, known->second.height});
        if (sink_.repaint && *sink_.repaint) (*sink_.repaint)();
        return;
    }
    auto event = engine_driver::read_event_line(line);
    if (!event) {
        std::cerr << "motor roteirizado: linha inválida (" << event.error().message << "): " << line << '\n';
        return;
    }
    // The driver's lines do not number attempts: a script's GuestFinished ends the latest one.
    if (auto* finished = std::get_if<EngineEvent::GuestFinished>(&event->value))
        finished->attempt = latest_attempt_.load();
    if (auto* started = std::get_if<EngineEvent::SessionStarted>(&event->value)) {
        // A script line cannot carry a channel or a frame slot, so they are made here. The
        // interface gets the sending end with the event, and the receiving end goes to the log.
        auto [tx, rx] = make_unbounded_channel<SessionCommand>();
        started->start.commands = std::move(tx);
        started->start.frame = make_latest_frame_slot();
        latest_frame_ = started->start.frame;
        runtime_.spawn(log_session_commands(std::move(rx), [this](const Json& l) { log(l); }));
    }
    forward_engine_event(sink_, std::move(*event));
}

OneshotSender<CancelSignal> ScriptedEngine::connect(app::ConnectAttempt attempt, EngineEventSink, SessionBusyFlag) {
    log(engine_driver::connect_line(attempt.code, attempt.access_code, attempt.manager_password));
    // Atomic, because the interface connects while the reader thread may be stamping this number
    // on a GuestFinished event.
    latest_attempt_.store(attempt.attempt);
    auto [tx, rx] = make_oneshot<CancelSignal>();
    runtime_.spawn(log_cancel(std::move(rx), [this](const Json& line) { log(line); }));
    return std::move(tx);
}

void ScriptedEngine::probe(std::string code, std::optional<Uuid> device_id, EngineEventSink) {
    log(engine_driver::probe_line(code, device_id));
}

bool ScriptedEngine::choose_file_to_send(Uuid, EngineEventSink) {
    log(engine_driver::choose_file_to_send_line());
    return true;
}

void ScriptedEngine::choose_save_path(Uuid session, std::string transfer_id, std::string suggested_name,
                                      EngineEventSink sink) {
    // Logged first, because both strings are moved from below.
    log(engine_driver::choose_save_path_line(transfer_id, suggested_name));
    if (!native_save_dialog_) return;
    if (auto dialogs = app::published_file_dialogs())
        dialogs->choose_save_path(session, std::move(transfer_id), std::move(suggested_name), std::move(sink));
}

}  // namespace corvane::testing
