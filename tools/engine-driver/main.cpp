// The engine without a window: plays the application's part for tests and demos. Every EngineEvent
// goes to standard output as one JSON line; commands come in as JSON lines on standard input
// (README.md describes both).

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json_field_reader.hpp"
#include "core/json_writer.hpp"
#include "core/runtime.hpp"
#include "engine/default_engine_services.hpp"
#include "engine/guest_connect_task.hpp"
#include "engine/host_task.hpp"
#include "event_lines.hpp"
#include "frame_file.hpp"
#include "media/video_decoder.hpp"
#include "settings/device_id.hpp"
#include "settings/portal_tokens.hpp"
#include "settings/settings_store.hpp"

namespace corvane::engine_driver {
namespace {

// What the command line sets. Without data the APPDATA variable is left as it is, and quick false
// means the normal edition.
struct Options {
    std::optional<std::filesystem::path> data;
    std::string name;
    bool quick = false;
    std::vector<std::string> ice_addresses;
};

constexpr const char* usage =
    "uso: corvane-engine-driver [--data PASTA] [--name NOME] [--edition normal|quick] [--ice-address IP]...\n";

// Options come strictly in pairs of name and value. An unknown name, a bad edition or a name
// without a value gives no options at all, and main prints the usage text. A repeated option
// overrides the earlier one, except --ice-address, which collects its values.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    // The buffer is zeroed and one byte is held back from gethostname, so the name stays
    // terminated even if it is cut short.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) options.name = host;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Checked before the value is read: with "--name" as the last argument, i + 1 equals argc
        // and parsing stops.
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (name == "--data") {
            options.data = value;
        } else if (name == "--name") {
            options.name = value;
        } else if (name == "--ice-address") {
            options.ice_addresses.push_back(value);
        } else if (name == "--edition" && (value == "normal" || value == "quick")) {
            options.quick = value == "quick";
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Called from the printer thread for events and from the input thread for saveFrame, so the lock
// keeps two lines from mixing. The flush lets a program at the other end of a pipe see the line at
// once.
void print_line(const Json& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << write_json(line) << '\n' << std::flush;
}

// Goes to standard error, so that standard output carries nothing but JSON lines.
void complain(const std::string& text) { std::cerr << "corvane-engine-driver: " << text << '\n' << std::flush; }

// "permissions": missing gives none; each flag missing gives false.
Permissions read_permissions(JsonFieldReader& r) {
    const JsonNode* node = r.node("permissions");
    if (node == nullptr) return Permissions{};
    if (!node->is_object()) {
        r.reject("membro \"permissions\": não é objeto");
        return Permissions{};
    }
    JsonFieldReader flags(*node);
    Permissions p{flags.boolean_or("control", false), flags.boolean_or("audio", false),
                  flags.boolean_or("clipboard", false), flags.boolean_or("files", false)};
    // The flags have their own reader, so its error must be handed to the outer one; otherwise a
    // flag of the wrong type would pass as false.
    auto checked = flags.finish(p);
    if (!checked) r.reject(checked.take_error());
    return p;
}

// A path member. A NUL in it would cut the path short where the system reads it: such a line is
// refused.
std::optional<std::filesystem::path> checked_path(JsonFieldReader& r, std::optional<std::string> text) {
    // An unset result means either a missing member or a refused one. Only the refusal is recorded
    // in the reader, and that stops the command.
    if (!text) return std::nullopt;
    if (text->find('\0') != std::string::npos) {
        r.reject("membro \"path\": caractere NUL");
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*text));
}

// A missing path gives an empty one here, but the reader has recorded the failure, so handle()
// never acts on it.
std::filesystem::path required_path(JsonFieldReader& r) {
    return checked_path(r, r.text("path")).value_or(std::filesystem::path());
}

// The position is cast to MouseButton, so the order must follow that enumeration. The same holds
// for profile_names and VideoProfileKind.
constexpr std::array<std::string_view, 3> button_names{"left", "middle", "right"};
constexpr std::array<std::string_view, 4> profile_names{"auto", "limited", "constrained", "normal"};

// The commands a user gives inside a session; none for a command of another kind.
std::optional<SessionCommand> read_session_command(const std::string& name, JsonFieldReader& r) {
    using C = SessionCommand;
    // The name is compared before any member is read, so a command of another kind leaves the
    // reader untouched for the next check in handle().
    if (name == "toggleControl") return C::ToggleControl{};
    if (name == "releaseInputs") return C::ReleaseInputs{};
    if (name == "nextScreen") return C::NextScreen{};
    if (name == "reselect") return C::Reselect{};
    if (name == "microphone") return C::SetMicrophone{r.boolean("on")};
    if (name == "speaker") return C::SetSpeaker{r.boolean("on")};
    if (name == "chat") return C::SendChat{r.text("text")};
    if (name == "clipboard") return C::SendClipboard{r.text("text")};
    if (name == "videoProfile") return C::SetVideoProfile{static_cast<VideoProfileKind>(r.name_of("profile", profile_names))};
    if (name == "pointer") return C::Input{WireInput::Pointer{r.f64("x"), r.f64("y")}};
    if (name == "wheel") return C::Input{WireInput::Wheel{r.f64("deltaX"), r.f64("deltaY")}};
    if (name == "key") return C::Input{WireInput::Key{r.text("code"), r.boolean("down")}};
    if (name == "button") {
        const auto button = static_cast<MouseButton>(r.name_of("button", button_names));
        return C::Input{WireInput::Button{button, r.boolean("down")}};
    }
    if (name == "sendFile") return C::SendFile{required_path(r)};
    if (name == "decideFile") {
        std::string id = r.text("id");
        // Without a path the decision carries none; a path holding a NUL is refused, and is not
        // mistaken for a missing one.
        return C::DecideFile{std::move(id), checked_path(r, r.optional_text("path"))};
    }
    return std::nullopt;
}

// Three parties work here: the thread in run() reads commands, the printer thread takes events
// from events_ and prints them, and the runtime carries the host and guest tasks. mutex_ guards
// what the commands and the events both touch: the attempt, the session's sender and id, and the
// frame slot. Events reach the printer through sink_, directly from the host task and by way of
// pass_attempt_events for a guest attempt.
class Driver {
public:
    explicit Driver(const Options& options)
        : options_(options),
          services_(default_engine_services(runtime_, RtcPeerOptions{options.ice_addresses})),
          preload_(preload_rtc_stack()) {}

    int run() {
        Settings settings = load_settings();
        DeviceIdSource source;
        source.quick_edition = options_.quick;
        const Uuid device_id = ensure_device_id(settings, source);
        std::optional<std::string> token;
        // The quick edition neither loads a stored token here nor saves one in take_note.
        if (!options_.quick) token = portal_agent_token(settings);

        auto [event_tx, event_rx] = make_unbounded_channel<EngineEvent>();
        events_ = std::move(event_rx);
        // The driver has no window to inform, so the two callbacks do nothing.
        sink_ = make_engine_event_sink(std::move(event_tx), [] {}, [](bool) {});
        auto [host_tx, host_rx] = make_unbounded_channel<HostCommand>();
        host_ = std::move(host_tx);
        runtime_.spawn(run_host_task(HostTaskInputs{device_id, options_.name, sink_, std::move(host_rx),
                                                    std::make_shared<AgentTokenSlot>(token), busy_},
                                     services_));
        // Started only once events_ is in place, as the thread reads it without a lock. It must be
        // joined before run() returns, because destroying a joinable std::thread ends the program.
        std::thread printer([this] { print_events(); });

        std::string line;
        // End of input stops the driver in the same way as "quit".
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            if (!handle_line(line)) break;
        }

        // The host task closes its connection once the last command sender is gone.
        host_.reset();
        {
            std::lock_guard lock(mutex_);
            // The attempt is cancelled, which ends its session too.
            if (attempt_) attempt_->cancel.send(CancelSignal{});
            attempt_.reset();
            // Drops the driver's own sender to the session, so that it no longer holds the
            // session's command channel open.
            session_.reset();
        }
        // A session ends by itself once its parent has gone, but its end needs the runtime: closing the
        // peer connection and joining the screen thread, which hands its pictures to the runtime.
        const auto session_limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits in steps of 10 milliseconds until the busy flag clears, but for 10 seconds at
        // most, so a session that hangs can't keep the driver alive.
        while (busy_->load() && std::chrono::steady_clock::now() < session_limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The printer is still running during this pause, which gives the last events time to be
        // printed. Events still queued once stop_ is set are not.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The printer looks at stop_ at least every 100 milliseconds when no events come, so the
        // join is short. The runtime goes down last, after its events have had their chance to be
        // shown.
        stop_ = true;
        printer.join();
        runtime_.shutdown();
        return 0;
    }

private:
    // False for "quit". A line that is not a command object, names no known command or has a member
    // missing, repeated or of the wrong kind is reported on standard error and does nothing.
    bool handle_line(const std::string& line) {
        auto root = parse_json_object(line);
        if (!root) {
            complain("linha inválida (" + root.error().message + "): " + line);
            return true;
        }
        JsonFieldReader r(*root);
        const std::string name = r.text("command");
        // A line whose "command" could not be read must not end the driver, hence the check for
        // failure. Other members of a quit line are not looked at.
        if (name == "quit" && !r.failed()) return false;
        if (auto done = handle(name, r); !done) complain("linha inválida (" + done.error().message + "): " + line);
        return true;
    }

    // Reads every member of the command first and acts only when all of them read.
    Result<void, JsonError> handle(const std::string& name, JsonFieldReader& r) {
        // The branches below only prepare act; it runs after finish() has accepted the whole line.
        // A bad line therefore has no partial effect.
        std::function<void()> act;
        auto to_host = [this](HostCommand command) { return [this, command] { host_.try_send(command); }; };
        // The session is looked up when the command runs, under the lock, because the printer
        // thread sets and clears it. With no session the command is dropped without a message.
        auto to_session = [this](SessionCommand command) {
            return [this, command] {
                std::lock_guard lock(mutex_);
                if (session_) session_.try_send(command);
            };
        };
        if (name == "decide") {
            // Braces fix the reading order from left to right: request id, answer, permissions.
            act = to_host(HostCommand::Decide{r.uuid("requestId"), r.boolean("accept"), read_permissions(r)});
        } else if (name == "renewId") {
            act = to_host(HostCommand::RenewId{});
        } else if (name == "enroll") {
            act = to_host(HostCommand::Enroll{r.text("token")});
        } else if (name == "forgetAgentToken") {
            act = to_host(HostCommand::ForgetAgentToken{});
        } else if (name == "newAccessCode") {
            act = to_host(HostCommand::NewAccessCode{});
        } else if (name == "portalReply") {
            act = to_host(HostCommand::PortalReply{r.text("body")});
        } else if (name == "connect") {
            // The captures are evaluated when the lambda is made, so the members are read now,
            // before finish(), although connect() runs later. Note that the manager password comes
            // before the access code here, unlike in connect_line().
            act = [this, code = r.text("code"), manager = r.optional_text("managerPassword"),
                   access = r.optional_text("accessCode")] { connect(code, manager, access); };
        } else if (name == "cancel") {
            // Forgetting the attempt at once lets a new connect start without waiting for the old
            // one's GuestFinished. With no attempt running, nothing happens.
            act = [this] {
                std::lock_guard lock(mutex_);
                if (attempt_) attempt_->cancel.send(CancelSignal{});
                attempt_.reset();
            };
        } else if (name == "probe") {
            act = [this, code = r.text("code"), id = r.optional_uuid("deviceId")] {
                // The probe runs on the runtime and its answer arrives as an event through sink_,
                // so the input loop does not wait for it.
                runtime_.spawn(probe_device_status(DeviceStatusProbeInputs{code, id, sink_}, services_));
            };
        } else if (name == "endSession") {
            act = to_session(SessionCommand::EndByUser{});
        } else if (auto command = read_session_command(name, r)) {
            act = to_session(std::move(*command));
        } else if (name == "saveFrame") {
            act = [this, path = required_path(r)] { save_frame(path); };
        } else if (!r.failed()) {
            // Only reported when nothing failed before, so that a missing "command" is not
            // reported as an unknown one.
            r.reject("comando desconhecido: " + name);
        }
        // The argument is a dummy value; what counts is whether reading failed. For an unknown
        // command act is still empty, and this check is what keeps it from being called, which
        // would throw.
        auto read = r.finish(true);
        if (!read) return fail(read.take_error());
        act();
        return {};
    }

    // Writes the newest picture the guest decoded (or the last one written, when none came since).
    void save_frame(const std::filesystem::path& path) {
        std::optional<media::RgbaPicture> fresh;
        std::uint64_t generation = 0;
        {
            // The lock covers only the exchange with the slot. The file is written after it is
            // released, so a slow disk does not hold up the printer thread in take_note.
            std::lock_guard lock(mutex_);
            if (frame_) {
                fresh = frame_->take();
                generation = frame_->generation();
            }
            if (fresh) last_picture_ = std::move(*fresh);
        }
        Json line = {{"event", "FrameSaved"}, {"path", path.string()}};
        // A width of 0 means that no picture has been kept yet. Failures are reported as an
        // "error" member in the FrameSaved line, so a script waiting for that line gets an answer
        // either way.
        if (last_picture_.width == 0) {
            line["error"] = "nenhuma imagem decodificada";
        } else if (auto written = write_ppm(path, last_picture_); !written) {
            line["error"] = written.error();
        } else {
            line["width"] = last_picture_.width;
            line["height"] = last_picture_.height;
            line["pictures"] = generation;
        }
        print_line(line);
    }

    void connect(std::string code, std::optional<std::string> manager_password, std::optional<std::string> access_code) {
        std::lock_guard lock(mutex_);
        // One attempt at a time: a second connect is refused until the first has finished or been
        // cancelled.
        if (attempt_) return complain("já existe uma tentativa de conexão");
        auto [cancel_tx, cancel_rx] = make_oneshot<CancelSignal>();
        const std::uint64_t number = ++attempts_;
        // Stored before the tasks are spawned, so a GuestFinished that comes at once finds the
        // attempt it has to clear.
        attempt_.emplace(Attempt{number, std::move(cancel_tx)});
        auto [events_tx, events_rx] = make_unbounded_channel<EngineEvent>();
        EngineEventSink sink = sink_;
        // The attempt gets a copy of the sink with a channel of its own, so that its events pass
        // through pass_attempt_events before they reach the shared one.
        sink.events = std::move(events_tx);
        GuestConnectInputs inputs{std::move(code), std::move(manager_password), std::move(access_code), std::move(sink),
                                  busy_, std::move(cancel_rx)};
        runtime_.spawn(run_guest_connect_task(std::move(inputs), services_));
        runtime_.spawn(pass_attempt_events(std::move(events_rx), number));
    }

    // The events of one attempt (and of its session) on their way out: the attempt's cancel handle is
    // forgotten before its GuestFinished is shown, and never a newer attempt's.
    Task<void> pass_attempt_events(Receiver<EngineEvent> events, std::uint64_t number) {
        // Ends when the channel is closed, that is, when the attempt and its session have let go
        // of their senders.
        while (auto event = co_await events.recv()) {
            if (std::holds_alternative<EngineEvent::GuestFinished>(event->value)) {
                std::lock_guard lock(mutex_);
                // If attempt 1 is cancelled and attempt 2 started, a late GuestFinished from 1
                // finds number 2 here and leaves it alone.
                if (attempt_ && attempt_->number == number) attempt_.reset();
            }
            (void)sink_.events.try_send(std::move(*event));
        }
    }

    // What the application does with some events before showing them.
    void take_note(const EngineEvent& event) {
        std::lock_guard lock(mutex_);
        if (auto* started = std::get_if<EngineEvent::SessionStarted>(&event.value)) {
            session_ = started->start.commands;
            session_id_ = started->start.session_id;
            frame_ = started->start.frame;
        } else if (auto* ended = std::get_if<EngineEvent::SessionEnded>(&event.value)) {
            // The end of an earlier session must not drop the sender of a newer one, so the ids
            // are compared. frame_ is kept, so saveFrame still works after the session has ended.
            if (ended->session_id == session_id_) session_.reset();
        } else if (auto* enrolled = std::get_if<EngineEvent::EnrollResult>(&event.value)) {
            // The token is stored only when enrolment succeeded and brought one, and never in the
            // quick edition.
            if (enrolled->ok && enrolled->agent_token && !options_.quick) {
                (void)update_settings([&](Settings& s) { (void)set_portal_agent_token(s, *enrolled->agent_token); });
            }
        }
    }

    void print_events() {
        while (!stop_) {
            // The time limit brings the loop back to check stop_ when no events arrive.
            auto event = events_.recv_blocking_for(std::chrono::milliseconds(100));
            if (!event) continue;
            // Noted before it is printed: a script that answers the SessionStarted line with a
            // command at once must find the session already set.
            take_note(*event);
            print_line(event_line(*event));
        }
    }

    Options options_;
    // Must be declared before services_, which is built from it: members are initialised in the
    // order of declaration and destroyed in reverse.
    Runtime runtime_;
    EngineServices services_;
    RtcStackPreload preload_;
    EngineEventSink sink_;
    Receiver<EngineEvent> events_;
    Sender<HostCommand> host_;
    // Shared by the host task and the guest attempts, and watched by run() at the end to know when
    // the session is over.
    SessionBusyFlag busy_ = make_session_busy_flag();
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    // The running connect attempt: its number and its cancel handle.
    struct Attempt {
        std::uint64_t number;
        OneshotSender<CancelSignal> cancel;
    };
    std::optional<Attempt> attempt_;
    // Counted up before use, so the first attempt is number 1, and a number is not used again
    // within a run.
    std::uint64_t attempts_ = 0;
    Sender<SessionCommand> session_;
    Uuid session_id_;
    LatestFrameSlot frame_;
    // Used only by save_frame, and kept so that a second save without a new picture still has
    // something to write.
    media::RgbaPicture last_picture_;
};

}  // namespace
}  // namespace corvane::engine_driver

int main(int argc, char** argv) {
    using namespace corvane::engine_driver;
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << usage;
        return 2;
    }
    // Set before the Driver exists, since changing the environment while other threads may be
    // reading it is undefined behaviour. It also has to precede load_settings() in run().
    if (options->data) ::setenv("APPDATA", options->data->c_str(), 1);
    Driver driver(*options);
    return driver.run();
}
