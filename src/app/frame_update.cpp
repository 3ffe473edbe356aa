// ClientApp::update: the work of one frame, in its fixed order.

#include "app/client_app.hpp"
#include "app/dialogs/dialog_host.hpp"
#include "app/engine_event_handling.hpp"
#include "app/frame_timers.hpp"
#include "app/kit/colors.hpp"
#include "app/kit/panels.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/widgets.hpp"
#include "app/portal_actions.hpp"
#include "app/screens.hpp"
#include "app/session/session_toolbar.hpp"
#include "platform/main_window.hpp"

namespace corvane::app {

namespace {

constexpr Duration animation_interval = std::chrono::milliseconds(33);
constexpr ImGuiWindowFlags fixed_strip = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

bool is_close_password_dialog(const std::optional<ModalDialog>& modal) {
    return modal && std::holds_alternative<dialog::ClosePassword>(*modal);
}

}  // namespace

void ClientApp::update(const FrameInput& frame) {
    // The first frame minimises the window when the program was started minimised.
    if (first_frame) {
        first_frame = false;
        if (start_minimized) window().minimize();
    }

    // Everything the engine reported since the last frame, in order. A raise above the others is
    // taken first: one that comes later belongs to an event that the next frame reads.
    kept_on_top = take_window_topmost_flag() || kept_on_top;
    drain_engine_events();

    // Then the portal's.
    drain_portal_events();

    // The fleet refresh, while a manager is signed in.
    if (manager && fleet_refresh_due(last_fleet_refresh, this->now(), tab)) refresh_fleet(*this);

    // The tray's quit request.
    if (!quitting && tray_quit_requested->exchange(false)) {
        if (!close_needs_password(*this, close_password_required)) {
            quit_application(*this);
        } else if (!is_close_password_dialog(modal)) {
            window().show_and_raise();
            modal = dialog::ClosePassword{};
        }
    }

    const Instant now = this->now();

    // Info and Success messages expire.
    if (status_message && status_message_expired(*status_message, now)) status_message.reset();

    // Presence probes of the accessed devices, on the Home tab only; elsewhere the check stays due.
    if (presence_check_due(last_presence_check, now) && tab == AppTab::Home) run_presence_probes(now);

    // Keyboard capture and key forwarding.
    update_keyboard_capture(*this, frame);

    // The top bar and the current tab.
    draw_main_area(frame);

    // The session prompts and the dialog host. While a consent request waits they take no
    // input: its prompt comes last, whole above them, and only it answers.
    const bool consent_waits = pending_request.has_value();
    ImGui::BeginDisabled(consent_waits);
    if (session) show_session_prompts(*this);
    show_modal_dialogs(*this, consent_waits ? FrameInput{frame.display_size, {}} : frame);
    ImGui::EndDisabled();
    if (session && full_screen) raise_full_screen_bar();
    if (close_check && !is_close_password_dialog(modal)) close_check.reset();

    // The notification prompt waits while a consent request or a dialog is open.
    if (!pending_request && !modal && !notifications.empty()) show_notification_prompt(*this, frame);

    // The consent prompt, above everything drawn before it.
    if (pending_request) show_consent_prompt(*this);

    // Nothing left to ask the user: the window stops staying on top.
    if (!pending_request && notifications.empty() && kept_on_top) {
        kept_on_top = false;
        window().clear_topmost();
    }

    // Leaving full screen.
    if (full_screen_leave_requested(*this, frame) && full_screen && !modal && !pending_request) {
        full_screen = false;
        window().leave_full_screen();
    }
    capture_escape_local->store(full_screen);

    // The window's close request.
    if (window().close_requested() && !quitting) handle_close_request();

    // A spinner on screen keeps frames coming at about 30 a second; otherwise every 500 ms.
    window().repaint_after(kit::take_animation_request() ? animation_interval : frame_interval);
}

void ClientApp::drain_engine_events() {
    while (auto event = engine_events_rx.try_recv()) apply_engine_event(*this, std::move(*event));
}

void ClientApp::drain_portal_events() {
    while (auto event = portal_events_rx.try_recv()) apply_portal_event(*this, std::move(*event));
}

void ClientApp::run_presence_probes(Instant now) {
    last_presence_check = now;
    for (const auto& saved : saved_sessions) {
        std::optional<Uuid> device_id;
        if (saved.device_id) device_id = Uuid::parse(*saved.device_id);
        engine().probe(saved.code, device_id, engine_events_tx);
    }
}

void ClientApp::handle_close_request() {
    if (tray && tray->present()) {
        window().cancel_close();
        window().hide();
        if (!tray_notice_shown) {
            tray_notice_shown = true;
            toast().show(std::string(app_text::tray_notice_title), std::string(app_text::tray_notice_body));
        }
        return;
    }
    if (close_needs_password(*this, close_password_required)) {
        window().cancel_close();
        if (!is_close_password_dialog(modal)) modal = dialog::ClosePassword{};
    }
}

void ClientApp::draw_main_area(const FrameInput& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(frame.display_size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##corvane", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar(3);

    ImRect area(ImVec2(0, 0), frame.display_size);
    const bool modal_open = pending_request.has_value() || modal.has_value();

    // The top bar, except in full screen and on the quick edition's Home.
    if (!full_screen && !(quick_edition && tab == AppTab::Home)) {
        begin_panel("topo", take_top(area, px(50)), colors::white, Margins{px(18), px(18), 0, 0}, BorderLine::Bottom,
                    fixed_strip);
        show_top_bar_panel(*this, modal_open);
        end_panel();
    }

    // The current tab.
    if (tab == AppTab::Session && !session) tab = AppTab::Home;
    else if (tab == AppTab::Home && quick_edition) {
        begin_panel("central", area, colors::page, Margins{px(24), px(24), px(22), px(22)});
        show_quick_support_panel(*this, modal_open);
        end_panel();
    } else if (tab == AppTab::Home) {
        begin_panel("rodape", take_bottom(area, px(30)), colors::white, Margins{px(20), px(20), 0, 0},
                    BorderLine::Top, fixed_strip);
        show_footer_bar(*this);
        end_panel();
        begin_panel("central", area, colors::page, Margins{px(28), px(28), px(20), px(20)});
        show_home_screen(*this, modal_open, frame);
        end_panel();
    } else if (tab == AppTab::Fleet) {
        begin_panel("central", area, colors::page, Margins{px(28), px(28), px(20), px(20)});
        show_fleet_screen(*this, modal_open);
        end_panel();
    } else {
        show_session_tab(*this, area, modal_open, frame);
    }
    ImGui::End();
}

}  // namespace corvane::app
