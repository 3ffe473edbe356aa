#include "app/client_app.hpp"

#include <system_error>
#include <thread>

#include "app/app_info.hpp"
#include "app/embedded_assets.hpp"
#include "app/edition.hpp"
#include "app/image.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/theme.hpp"
#include "app/portal_actions.hpp"
#include "core/log.hpp"
#include "settings/device_id.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::app {

namespace {

constexpr std::string_view receive_only_key = "receiveOnly";
constexpr std::string_view device_view_key = "deviceView";

std::unique_ptr<Runtime> start_runtime() {
    try {
        return std::make_unique<Runtime>(Runtime::default_workers);
    } catch (const std::system_error& error) {
        throw std::runtime_error(std::string(app_text::network_failed) + ": " + error.what());
    }
}

DeviceView device_view_of(const Settings& settings) {
    const auto it = settings.find(device_view_key);
    return it != settings.end() && it->second == "list" ? DeviceView::List : DeviceView::Cards;
}

}  // namespace

ClientApp::ClientApp(AppServices services, AppStart start) : services_(std::move(services)) {
    // The theme and its spacing.
    apply_theme(ImGui::GetStyle(), ui_scale());

    // The runtime, the engine and the portal client.
    runtime = start_runtime();
    clock_ = services_.clock != nullptr ? services_.clock : &runtime->clock();
    engine_ = services_.make_engine(*runtime);
    portal_ = services_.make_portal(*runtime);

    // The repaint callback and the engine's event channel.
    repaint = std::make_shared<const std::function<void()>>(services_.repaint);
    auto [events_tx, events_rx] = make_unbounded_channel<EngineEvent>();
    engine_events_tx = make_engine_event_sink(std::move(events_tx), services_.repaint, services_.raise_window);
    engine_events_rx = std::move(events_rx);

    // The settings, this edition's device UUID and the computer name.
    quick_edition = start.quick_edition;
    portable = running_outside_install();
    settings = load_settings();
    DeviceIdSource id_source;
    id_source.quick_edition = quick_edition;
    id_source.running_outside_install = portable;
    const Uuid device_id = ensure_device_id(settings, id_source);
    const std::string computer_name = services_.computer_name();

    // Whether a session is running, shared with the host task.
    session_active = make_session_busy_flag();

    // Enrolment and the receive-only switch.
    const auto agent_token = quick_edition ? std::nullopt : portal_agent_token(settings);
    enrolled = agent_token.has_value();
    receive_only = quick_edition || has_argument(start.arguments, receive_only_switch);

    // An older version stored "receiveOnly": true; it no longer means anything.
    if (const auto it = settings.find(receive_only_key); it != settings.end() && it->second == true) {
        if (auto saved = update_settings([](Settings& s) { s[std::string(receive_only_key)] = false; })) {
            settings = std::move(*saved);
        } else {
            settings[std::string(receive_only_key)] = false;
        }
    }

    // The window is attached to window_requests() by the frame before this object exists.
    tray_quit_requested = make_shared_flag();

    // The host task.
    auto [host_tx, host_rx] = make_unbounded_channel<HostCommand>();
    host_commands = std::move(host_tx);
    engine_->start_host_task(HostTaskStart{computer_name, engine_events_tx, std::move(host_rx),
                                           std::make_shared<AgentTokenSlot>(agent_token), session_active,
                                           device_id});

    // The system keyboard capture, when the frame offers one.
    session_command_slot = std::make_shared<SessionCommandSlot>();
    if (services_.start_keyboard_capture) {
        KeyboardCaptureState capture = services_.start_keyboard_capture();
        if (capture.capture) capture_enabled = capture.capture;
        capture_escape_local = std::move(capture.keyboard_in_view);
        capture_escape_pressed = std::move(capture.leave_requested);
        capture_stop = std::move(capture.stop);
        session_key_slot = std::move(capture.session_commands);
    } else {
        append_log_line(app_text::keyboard_unavailable);
    }
    if (!capture_escape_local) capture_escape_local = make_shared_flag();
    if (!capture_escape_pressed) capture_escape_pressed = make_shared_flag();
    if (!capture_stop) capture_stop = make_shared_flag(true);
    if (!session_key_slot) session_key_slot = std::make_shared<SessionKeySlot>();

    // The accessed devices and the manager's stored sign-in.
    saved_sessions = read_saved_sessions(settings);
    manager_token = portal_manager_token(settings);

    // The portal's event channel.
    auto [portal_tx, portal_rx] = make_unbounded_channel<PortalEvent>();
    portal_events_tx = std::move(portal_tx);
    portal_events_rx = std::move(portal_rx);

    // The line naming this computer.
    computer_line = computer_name + " · " + std::string(system_name);

    // The tray, normal edition only; it may fail (no GTK), and then closing quits.
    if (!quick_edition && services_.make_tray) tray = services_.make_tray(tray_quit_requested);

    // The device lists' view (cards or list).
    device_view = device_view_of(load_settings());

    // Whether the first frame minimises the window.
    start_minimized = start.start_minimized;

    // Normal edition only: the stored manager sign-in and this computer's enrolment.
    start_portal_checks(*this);
}

ClientApp::~ClientApp() {
    // Stop every engine task before the channels and the facade they use go away.
    runtime->shutdown();
    portal_.reset();
    engine_.reset();
}

void ClientApp::on_exit() {
    // A portal that does not answer must not keep the process (and its single-instance lock) alive.
    portal_->stop_requests();
    if (!session) return;
    session->send(SessionCommand::EndByUser{});
    // Lets the session tell the peer before the runtime goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

std::int64_t ClientApp::wall_clock_ms() const {
    if (services_.wall_clock_ms) return services_.wall_clock_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ClientApp::set_status(std::string text, NoticeLevel level) {
    status_message = StatusMessage{std::move(text), level, now()};
}

void ClientApp::set_session_notice(std::string text, NoticeLevel level) {
    if (session) session->notice = StatusMessage{std::move(text), level, now()};
}

std::unique_ptr<ClientApp> create_client_app(AppServices services, AppStart start) {
    return std::make_unique<ClientApp>(std::move(services), std::move(start));
}

void load_logo_texture(ClientApp& app) {
    if (app.logo_texture.state != LogoTexture::State::NotLoaded) return;
    auto image = decode_png(assets::logo_png());
    if (image) app.logo_texture.texture = app.textures().upload_rgba("logo-corvane", image->pixels, image->width, image->height);
    app.logo_texture.state = app.logo_texture.texture ? LogoTexture::State::Loaded : LogoTexture::State::Failed;
}

}  // namespace corvane::app
