// The engine without a window: plays the application's part for tests and demos. Every EngineEvent
// goes to standard output as one JSON line; commands come in as JSON lines on standard input
// (README.md describes both).

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json_writer.hpp"
#include "core/runtime.hpp"
#include "engine/default_engine_services.hpp"
#include "engine/guest_connect_task.hpp"
#include "engine/host_task.hpp"
#include "event_lines.hpp"
#include "settings/device_id.hpp"
#include "settings/portal_tokens.hpp"
#include "settings/settings_store.hpp"

namespace corvane::engine_driver {
namespace {

struct Options {
    std::optional<std::filesystem::path> data;
    std::string name;
    bool quick = false;
    std::vector<std::string> ice_addresses;
};

constexpr const char* usage =
    "uso: corvane-engine-driver [--data PASTA] [--name NOME] [--edition normal|quick] [--ice-address IP]...\n";

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) options.name = host;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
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

void print_line(const Json& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << write_json(line) << '\n' << std::flush;
}

void complain(const std::string& text) { std::cerr << "corvane-engine-driver: " << text << '\n' << std::flush; }

Permissions permissions_from(const Json& value) {
    Permissions p;
    if (!value.is_object()) return p;
    p.control = value.value("control", false);
    p.audio = value.value("audio", false);
    p.clipboard = value.value("clipboard", false);
    p.files = value.value("files", false);
    return p;
}

std::optional<std::string> optional_text(const Json& command, const char* name) {
    auto it = command.find(name);
    if (it == command.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Uuid> optional_uuid(const Json& command, const char* name) {
    auto text = optional_text(command, name);
    return text ? Uuid::parse(*text) : std::nullopt;
}

class Driver {
public:
    explicit Driver(const Options& options) : options_(options), services_(default_engine_services(runtime_, RtcPeerOptions{options.ice_addresses})) {}

    int run() {
        Settings settings = load_settings();
        DeviceIdSource source;
        source.quick_edition = options_.quick;
        const Uuid device_id = ensure_device_id(settings, source);
        std::optional<std::string> token;
        if (!options_.quick) token = portal_agent_token(settings);

        auto [event_tx, event_rx] = make_unbounded_channel<EngineEvent>();
        events_ = std::move(event_rx);
        sink_ = make_engine_event_sink(std::move(event_tx), [] {}, [](bool) {});
        auto [host_tx, host_rx] = make_unbounded_channel<HostCommand>();
        host_ = std::move(host_tx);
        runtime_.spawn(run_host_task(HostTaskInputs{device_id, options_.name, sink_, std::move(host_rx),
                                                    std::make_shared<AgentTokenSlot>(token), busy_},
                                     services_));
        std::thread printer([this] { print_events(); });

        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            Json command = Json::parse(line, nullptr, false);
            if (!command.is_object() || !command.contains("command") || !command["command"].is_string()) {
                complain("linha inválida: " + line);
                continue;
            }
            if (command["command"] == "quit") break;
            handle(command);
        }

        // The host task closes its connection once the last command sender is gone.
        host_.reset();
        {
            std::lock_guard lock(mutex_);
            cancel_.reset();
            session_.reset();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop_ = true;
        printer.join();
        runtime_.shutdown();
        return 0;
    }

private:
    void handle(const Json& command) {
        const std::string name = command["command"];
        if (name == "decide") {
            auto id = optional_uuid(command, "requestId");
            if (!id) return complain("decide sem requestId");
            host_.try_send(HostCommand::Decide{*id, command.value("accept", false),
                                               permissions_from(command.value("permissions", Json()))});
        } else if (name == "renewId") {
            host_.try_send(HostCommand::RenewId{});
        } else if (name == "enroll") {
            host_.try_send(HostCommand::Enroll{command.value("token", "")});
        } else if (name == "forgetAgentToken") {
            host_.try_send(HostCommand::ForgetAgentToken{});
        } else if (name == "newAccessCode") {
            host_.try_send(HostCommand::NewAccessCode{});
        } else if (name == "portalReply") {
            host_.try_send(HostCommand::PortalReply{command.value("body", "")});
        } else if (name == "connect") {
            connect(command);
        } else if (name == "cancel") {
            std::lock_guard lock(mutex_);
            if (cancel_) cancel_->send(CancelSignal{});
            cancel_.reset();
        } else if (name == "probe") {
            runtime_.spawn(probe_device_status(
                DeviceStatusProbeInputs{command.value("code", ""), optional_uuid(command, "deviceId"), sink_}, services_));
        } else if (name == "endSession") {
            std::lock_guard lock(mutex_);
            if (session_) session_.try_send(SessionCommand::EndByUser{});
        } else if (name == "sendFile" || name == "decideFile") {
            file_command(name, command);
        } else {
            complain("comando desconhecido: " + name);
        }
    }

    // The user's answers to the file dialogs, given for the newest session.
    void file_command(const std::string& name, const Json& command) {
        auto path = optional_text(command, "path");
        std::optional<SessionCommand> session_command;
        if (name == "sendFile") {
            if (!path) return complain("sendFile sem path");
            session_command = SessionCommand::SendFile{*path};
        } else {
            auto id = optional_text(command, "id");
            if (!id) return complain("decideFile sem id");
            std::optional<std::filesystem::path> destination;
            if (path) destination = *path;
            session_command = SessionCommand::DecideFile{*id, destination};
        }
        std::lock_guard lock(mutex_);
        if (session_) session_.try_send(std::move(*session_command));
    }

    void connect(const Json& command) {
        std::lock_guard lock(mutex_);
        if (cancel_) return complain("já existe uma tentativa de conexão");
        auto [cancel_tx, cancel_rx] = make_oneshot<CancelSignal>();
        cancel_.emplace(std::move(cancel_tx));
        GuestConnectInputs inputs{command.value("code", ""), optional_text(command, "managerPassword"),
                                  optional_text(command, "accessCode"), sink_, busy_, std::move(cancel_rx)};
        runtime_.spawn(run_guest_connect_task(std::move(inputs), services_));
    }

    // What the application does with some events before showing them.
    void take_note(const EngineEvent& event) {
        std::lock_guard lock(mutex_);
        if (std::holds_alternative<EngineEvent::GuestFinished>(event.value)) {
            cancel_.reset();
        } else if (auto* started = std::get_if<EngineEvent::SessionStarted>(&event.value)) {
            session_ = started->start.commands;
            session_id_ = started->start.session_id;
        } else if (auto* ended = std::get_if<EngineEvent::SessionEnded>(&event.value)) {
            if (ended->session_id == session_id_) session_.reset();
        } else if (auto* enrolled = std::get_if<EngineEvent::EnrollResult>(&event.value)) {
            if (enrolled->ok && enrolled->agent_token && !options_.quick) {
                (void)update_settings([&](Settings& s) { (void)set_portal_agent_token(s, *enrolled->agent_token); });
            }
        }
    }

    void print_events() {
        while (!stop_) {
            auto event = events_.recv_blocking_for(std::chrono::milliseconds(100));
            if (!event) continue;
            take_note(*event);
            print_line(event_line(*event));
        }
    }

    Options options_;
    Runtime runtime_;
    EngineServices services_;
    EngineEventSink sink_;
    Receiver<EngineEvent> events_;
    Sender<HostCommand> host_;
    SessionBusyFlag busy_ = make_session_busy_flag();
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::optional<OneshotSender<CancelSignal>> cancel_;
    Sender<SessionCommand> session_;
    Uuid session_id_;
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
    if (options->data) ::setenv("APPDATA", options->data->c_str(), 1);
    Driver driver(*options);
    return driver.run();
}
