#pragma once
// The one application object: it owns the runtime the engine runs on, every channel end through
// which the engine reaches the interface, the flags shared with other threads, a copy of the settings
// and all interface state. The frame creates it once the window exists and calls update() once per
// frame on the UI thread; only the frame touches it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/app_tab.hpp"
#include "app/clipboard.hpp"
#include "app/engine_facade.hpp"
#include "app/fleet/fleet_sections.hpp"
#include "app/input_queue.hpp"
#include "app/modal_dialog.hpp"
#include "app/notification.hpp"
#include "app/portal_facade.hpp"
#include "app/session/session_view.hpp"
#include "app/session_command_slot.hpp"
#include "app/status_message.hpp"
#include "app/texture.hpp"
#include "app/toast.hpp"
#include "app/tray_icon.hpp"
#include "app/window_control.hpp"
#include "app/window_key_state.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "engine/engine_events.hpp"
#include "engine/host_command.hpp"
#include "engine/session_busy_flag.hpp"
#include "platform/held_keys.hpp"
#include "platform/keyboard_capture.hpp"
#include "portal/portal_event.hpp"
#include "portal/portal_records.hpp"
#include "settings/saved_sessions.hpp"
#include "settings/settings_store.hpp"
#include "transport/signal_messages.hpp"

namespace corvane::app {

namespace app_text {
inline constexpr std::string_view network_failed = "não foi possível iniciar a rede Corvane";
inline constexpr std::string_view tray_notice_title = "Corvane continua na bandeja";
inline constexpr std::string_view tray_notice_body =
    "O computador segue disponível para receber suporte. Use o ícone na bandeja para abrir ou sair.";
inline constexpr std::string_view session_authorised = "Sessão {} autorizada.";
inline constexpr std::string_view file_refused_no_target = "Arquivo recusado: nenhum destino escolhido.";
inline constexpr std::string_view keyboard_unavailable =
    "teclado: captura do sistema indisponível; usando eventos da janela";
}  // namespace app_text

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag make_shared_flag(bool value = false) { return std::make_shared<std::atomic<bool>>(value); }

// What the application object reaches outside itself. Every pointer must outlive the object.
struct AppServices {
    WindowControl* window = nullptr;
    Clipboard* clipboard = nullptr;
    Toast* toast = nullptr;
    TextureUploader* textures = nullptr;
    // The monotonic clock of the interface's timers; none: the runtime's.
    Clock* clock = nullptr;
    // Unix milliseconds, for the ages of the accessed devices; none: the system clock.
    std::function<std::int64_t()> wall_clock_ms;
    EngineFacadeFactory make_engine = make_engine_facade;
    PortalFacadeFactory make_portal = make_portal_facade;
    // request_ui_repaint and bring_window_to_front of the window; any thread.
    std::function<void()> repaint;
    std::function<void(bool topmost)> raise_window;
    std::function<std::string()> computer_name;
    std::function<bool()> running_outside_install;
    // The tray icon of the normal edition, its "Sair" setting the flag; none: no tray.
    std::function<std::unique_ptr<TrayIcon>(SharedFlag quit_requested)> make_tray;
    // Starts the system keyboard capture for the window (once per process); none: unavailable, the
    // window's own key events serve.
    std::function<KeyboardCaptureState()> start_keyboard_capture;
    // The keys the keyboard holds now (whatever grab takes them from the window); none: the window's
    // own key events are trusted.
    std::function<std::optional<HeldKeys>()> keys_held;
    // Ends the process 1.5 s from now whatever the frame does (quit_application); tests record it.
    std::function<void()> delayed_exit;
};

// What the process knows when it creates the object.
struct AppStart {
    bool quick_edition = false;
    bool start_minimized = false;
    std::vector<std::string> arguments;
};

// A consent request waiting for the user's answer, with the four switches of the prompt.
struct PendingRequest {
    std::string peer_label;
    Uuid request_id;
    Permissions switches;
    // The first frame that drew its prompt; the buttons take presses from half a second later.
    std::optional<Instant> shown_at;
};

// The connect attempt still running, by its number, and the signal that cancels it.
struct PendingConnect {
    std::uint64_t attempt = 0;
    OneshotSender<CancelSignal> cancel;
};

// The logo texture: not loaded yet, failed for good, or loaded.
struct LogoTexture {
    enum class State : std::uint8_t { NotLoaded, Failed, Loaded };
    State state = State::NotLoaded;
    std::unique_ptr<Texture> texture;
};

// The portal's answer to a close password, written by the pool thread that asked.
struct CloseCheck {
    enum Outcome : int { Waiting, Allowed, Refused };
    std::atomic<int> outcome{Waiting};
};

// One frame's input as the window saw it.
struct FrameInput {
    ImVec2 display_size{};
    std::span<const InputEvent> events;
};

class ClientApp {
public:
    // Builds the object in the documented order; throws std::runtime_error when the runtime cannot
    // be started.
    ClientApp(AppServices services, AppStart start);
    ~ClientApp();
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;

    // The frame update, once per frame on the UI thread between ImGui::NewFrame and the render.
    void update(const FrameInput& frame);
    // The frame's exit hook: the last call before the object is dropped.
    void on_exit();

    // The frame's housekeeping: the object keeps nothing of its own between runs.
    static constexpr std::chrono::seconds auto_save_interval{30};
    // RGBA 9, 9, 9, 180 of 255.
    static ImVec4 clear_colour() { return ImVec4(9 / 255.0f, 9 / 255.0f, 9 / 255.0f, 180 / 255.0f); }

    Instant now() const { return clock_->now(); }
    std::int64_t wall_clock_ms() const;
    WindowControl& window() const { return *services_.window; }
    Clipboard& clipboard() const { return *services_.clipboard; }
    Toast& toast() const { return *services_.toast; }
    // Whether the program runs from outside its installed copy, asked anew.
    bool running_outside_install() const { return services_.running_outside_install(); }
    void start_delayed_exit() const {
        if (services_.delayed_exit) services_.delayed_exit();
    }
    TextureUploader& textures() const { return *services_.textures; }
    std::optional<HeldKeys> keys_held() const {
        return services_.keys_held ? services_.keys_held() : std::nullopt;
    }
    EngineFacade& engine() const { return *engine_; }
    PortalFacade& portal() const { return *portal_; }
    // The sink every portal request posts its answer through.
    PortalEventSink portal_sink() const { return PortalEventSink{portal_events_tx, services_.repaint}; }
    // The sink every task the interface starts posts through.
    const EngineEventSink& event_sink() const { return engine_events_tx; }

    // Replaces the status message (or the open session's notice) by (text, level) at the current instant.
    void set_status(std::string text, NoticeLevel level);
    void set_session_notice(std::string text, NoticeLevel level);

    // Hands a command to the host task; dropped when its queue is full or the task has ended.
    void send_host_command(HostCommand command) { (void)host_commands.try_send(std::move(command)); }

    // ---- The fields, in the order of their table. ----
    // The runtime is dropped last; the destructor stops it first.
    std::unique_ptr<Runtime> runtime;
    std::optional<PendingConnect> pending_connect;
    std::uint64_t connect_attempts = 0;  // attempts started, numbering them
    std::optional<SessionView> session;
    std::optional<Manager> manager;
    Sender<PortalEvent> portal_events_tx;
    Receiver<PortalEvent> portal_events_rx;
    LogoTexture logo_texture;
    std::string computer_line;
    std::string id_field_text;
    std::vector<SavedSession> saved_sessions;
    std::string company;
    std::deque<Notification> notifications;
    std::string search_text;
    std::string fleet_search_text;
    std::optional<std::string> support_id;
    std::optional<std::string> access_code;
    std::optional<HostError> host_error;
    std::optional<StatusMessage> status_message;
    std::optional<PendingRequest> pending_request;
    std::optional<std::string> pending_removal;
    std::optional<std::string> manager_token;
    std::optional<Fleet> fleet;
    // The Fleet screen's sections of `fleet`, kept while the fleet and the search stay the same.
    FleetSectionsCache fleet_sections;
    std::unique_ptr<TrayIcon> tray;
    std::optional<ModalDialog> modal;
    // The close password's portal check while it runs (ClosePassword dialog).
    std::shared_ptr<CloseCheck> close_check;
    std::optional<Instant> last_presence_check;
    std::optional<Instant> last_fleet_refresh;
    EngineEventSink engine_events_tx;
    std::shared_ptr<const std::function<void()>> repaint;
    Receiver<EngineEvent> engine_events_rx;
    Sender<HostCommand> host_commands;
    SessionBusyFlag session_active;
    std::map<std::string, PresenceEntry> presence;
    SharedSessionCommandSlot session_command_slot;
    // The keyboard capture's way into the running session.
    std::shared_ptr<SessionKeySlot> session_key_slot;
    SharedFlag capture_escape_local;
    SharedFlag capture_escape_pressed;
    SharedFlag tray_quit_requested;
    Settings settings;
    std::optional<SharedFlag> capture_enabled;
    SharedFlag capture_stop;
    std::uint64_t portal_generation = 0;
    // Moved on by each enrolment and each forgetting of one; a status answer carries the value its
    // request started with.
    std::uint64_t enrolment_generation = 0;
    bool portable = true;
    bool capture_logged = false;
    WindowKeyState window_keys;
    bool enrolled = false;
    bool receive_only = false;
    bool quick_edition = false;
    bool start_minimized = false;
    bool first_frame = true;
    bool kept_on_top = false;  // raised above the others until nothing is left to ask the user
    bool full_screen = false;
    bool close_password_required = false;
    bool quitting = false;
    bool tray_notice_shown = false;
    bool last_session_unattended = false;
    DeviceView device_view = DeviceView::Cards;
    AppTab tab = AppTab::Home;

private:
    void drain_engine_events();
    void drain_portal_events();
    void run_presence_probes(Instant now);
    void handle_close_request();
    void draw_main_area(const FrameInput& frame);

    AppServices services_;
    Clock* clock_ = nullptr;
    std::unique_ptr<EngineFacade> engine_;
    std::unique_ptr<PortalFacade> portal_;
};

// create_client_app: the object the frame runs.
std::unique_ptr<ClientApp> create_client_app(AppServices services, AppStart start);

// Fills `app.logo_texture` from the embedded logo on first use; a failure is remembered.
void load_logo_texture(ClientApp& app);

}  // namespace corvane::app
