/*
 * Carries out the interface's requests with the real engine. Host, connect and probe calls pack
 * their arguments into an input struct and spawn a task on the runtime, and what happens next
 * comes back through the event sink. File choices go instead to one process-wide dialogs object,
 * looked up at each call, so it can be published before or after the engine is built.
 */
#include "app/engine_facade.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "engine/default_engine_services.hpp"
#include "engine/host_task.hpp"

namespace corvane::app {

namespace {

// Demos and tests that run two copies on one machine keep ICE on loopback with
// CORVANE_ICE_ADDRESSES (comma-separated addresses); unset, ICE gathers on every interface.
RtcPeerOptions peer_options_from_environment() {
    RtcPeerOptions options;
    const char* value = std::getenv("CORVANE_ICE_ADDRESSES");
    if (value == nullptr) return options;
    std::string_view rest = value;
    // Empty pieces are skipped: "a,,b," gives the two addresses a and b, and a variable set to
    // nothing acts like an unset one. Spaces are not trimmed.
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto address = rest.substr(0, comma);
        if (!address.empty()) options.local_addresses.emplace_back(address);
        // The last piece needs its own case: npos + 1 wraps round to 0, so substr would return the
        // same text again and the loop would never end.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return options;
}

// Guards dialogs_published, which may be set on one thread and read on another.
std::mutex dialogs_mutex;
std::shared_ptr<FileDialogs> dialogs_published;

class RealEngine final : public EngineFacade {
public:
    explicit RealEngine(Runtime& runtime)
        : runtime_(runtime),
          services_(default_engine_services(runtime, peer_options_from_environment())),
          preload_(preload_rtc_stack()) {}

    void start_host_task(HostTaskStart start) override {
        // HostTaskInputs is filled by position, and its order differs from HostTaskStart's:
        // device_id comes first here and last there.
        runtime_.spawn(run_host_task(HostTaskInputs{start.device_id, std::move(start.computer_name),
                                                    std::move(start.sink), std::move(start.commands),
                                                    std::move(start.agent_token), std::move(start.session_active)},
                                     services_));
    }

    OneshotSender<CancelSignal> connect(ConnectAttempt attempt, EngineEventSink sink,
                                        SessionBusyFlag session_active) override {
        auto [cancel_tx, cancel_rx] = make_oneshot<CancelSignal>();
        runtime_.spawn(run_guest_connect_task(
            GuestConnectInputs{std::move(attempt.code), std::move(attempt.manager_password),
                               std::move(attempt.access_code), std::move(sink), std::move(session_active),
                               std::move(cancel_rx), attempt.attempt},
            services_));
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(cancel_tx);
    }

    void probe(std::string code, std::optional<Uuid> device_id, EngineEventSink sink) override {
        runtime_.spawn(probe_device_status(DeviceStatusProbeInputs{std::move(code), device_id, std::move(sink)},
                                           services_));
    }

    bool choose_file_to_send(Uuid session, EngineEventSink sink) override {
        auto dialogs = published_file_dialogs();
        // The sink is dropped without an event, so the return value is the caller's only sign that
        // no dialog will appear.
        if (!dialogs) return false;
        dialogs->choose_file_to_send(session, std::move(sink));
        return true;
    }
    void choose_save_path(Uuid session, std::string transfer_id, std::string name, EngineEventSink sink) override {
        if (auto dialogs = published_file_dialogs()) {
            dialogs->choose_save_path(session, std::move(transfer_id), std::move(name), std::move(sink));
            return;
        }
        // Posts the same event as a dialog closed without a path, so the handler needs no case of
        // its own.
        forward_engine_event(sink, EngineEvent::SaveTargetChosen{std::move(transfer_id), std::nullopt, session});
    }

private:
    // Held by reference: the runtime must outlive the engine.
    Runtime& runtime_;
    EngineServices services_;
    RtcStackPreload preload_;
};

}  // namespace

void publish_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
    std::lock_guard lock(dialogs_mutex);
    if (!dialogs_published) dialogs_published = std::move(dialogs);
}

std::shared_ptr<FileDialogs> published_file_dialogs() {
    // The caller gets its own shared pointer, so it can use the dialogs after the lock is
    // released.
    std::lock_guard lock(dialogs_mutex);
    return dialogs_published;
}

std::unique_ptr<EngineFacade> make_engine_facade(Runtime& runtime) { return std::make_unique<RealEngine>(runtime); }

}  // namespace corvane::app
