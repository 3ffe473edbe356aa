/*
 * Applies what the engine reports to the one ClientApp that the interface draws from.
 * apply_engine_event picks a handler by the event's type and moves the event's parts into the
 * state. SessionStarted creates app.session and fills the command and key slots, and SessionEnded
 * clears them again. Results and events that belong to a session carry its id and are compared
 * with the open session first, because they can arrive after it has ended or another has begun;
 * only then does apply_session_event get the view.
 */
#include "app/engine_event_handling.hpp"
#include "app/overload.hpp"

#include <type_traits>
#include <utility>

#include "app/id_format.hpp"
#include "app/text_rules.hpp"
#include "engine/session_key_input.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::app {

namespace {

// Reloads the settings from disk and the accessed devices from them.
void reload_settings(ClientApp& app) {
    app.settings = load_settings();
    app.saved_sessions = read_saved_sessions(app.settings);
}

void on_session_started(ClientApp& app, const SessionStart& start) {
    // One handler serves both sides, so it clears both the request a host was answering and the
    // connect attempt a guest was waiting for.
    app.pending_request.reset();
    app.pending_connect.reset();
    app.session_command_slot->set(start.commands);
    app.session_key_slot->fill(session_key_input(start.commands));
    // A guest's connect has just recorded the device.
    reload_settings(app);
    // emplace destroys a view still open from an earlier session; events bearing the old id then
    // fail the id checks below and no longer reach the view.
    app.session.emplace(start);
    // A guest goes to the session tab without a notice. An attended host also gets the notice
    // naming the other side's ID and a call for attention. An unattended host session changes
    // neither tab nor notice, as nobody is expected at the screen.
    if (start.role == SessionRole::Guest) {
        app.tab = AppTab::Session;
    } else if (!start.unattended) {
        app.tab = AppTab::Session;
        app.set_session_notice(fill_placeholder(app_text::session_authorised, format_support_id(start.session_code)),
                               NoticeLevel::Info);
        app.window().request_attention();
    }
}

void on_session_ended(ClientApp& app, const EngineEvent::SessionEnded& ended) {
    // Only the open session's end (or an end with no view at all) silences the keyboard forwarder:
    // a late end of an earlier session must not cut off the running one.
    if (!app.session || app.session->session_id == ended.session_id) {
        app.session_command_slot->clear();
        app.session_key_slot->clear();
    }
    // The end of another session, or one that comes with no view open, stops here: tab, dialog,
    // full screen and status line stay as they are.
    if (!app.session || app.session->session_id != ended.session_id) return;

    // Must be worked out before the reset below destroys the view. It is true only on the host
    // side, and then the reason for the end is not put in the status line.
    app.last_session_unattended = app.session->unattended && app.session->role == SessionRole::Host;
    app.session.reset();
    app.tab = AppTab::Home;
    app.modal.reset();
    if (app.full_screen) {
        app.full_screen = false;
        app.window().leave_full_screen();
    }
    if (!app.last_session_unattended) app.set_status(ended.reason, NoticeLevel::Info);
    reload_settings(app);
    app.last_presence_check.reset();
}

// One chat notice per sender at a time: while one waits in the queue (or is shown), a newer message
// takes its place there instead of queuing and raising the window once more. The unread count still
// counts every message.
void notify_chat_message(ClientApp& app, const SessionView& view, const std::string& text) {
    // A guest sees the device's label as the sender, while a host sees one fixed name for whoever
    // is connected. This name is also what the loop below compares.
    std::string sender = view.role == SessionRole::Guest ? view.device_label : std::string(technician_sender);
    for (auto& waiting : app.notifications) {
        // The chat flag keeps a portal message from being overwritten when its sender happens to
        // have the same name.
        if (waiting.chat && waiting.sender == sender) {
            waiting.text = text;
            return;
        }
    }
    app.notifications.push_back(
        Notification{std::string(chat_message_title), std::move(sender), text, std::nullopt, true});
    app.window().restore_and_focus();
}

void on_device_status(ClientApp& app, EngineEvent::DeviceStatus status) {
    // Only reported_code and name are moved out; status.code, the ID that was probed, stays whole
    // and is needed to find the saved entries.
    PresenceEntry entry{std::move(status.reported_code), std::move(status.name), status.online, status.finished};
    // If 111 was probed and the device reports 222, saved entries under 111 are rewritten to 222
    // and the presence is stored under 222. With no reported ID, or the same one, the presence
    // goes under the probed ID and the settings are left alone.
    if (entry.code && *entry.code != status.code) {
        // The device has another support ID now: the saved entries of the old one follow it.
        const std::string& reported = *entry.code;
        // The edit copies its result out here, so that it is at hand even if writing to disk fails
        // afterwards. edit_ran tells that case from the one where update_settings gave up before
        // calling the edit.
        Settings edited;
        bool edit_ran = false;
        const auto edit = [&](Settings& s) {
            edit_ran = true;
            auto sessions = read_saved_sessions(s);
            for (auto& saved : sessions) {
                if (saved.code != status.code) continue;
                saved.code = reported;
                // Only an empty saved name is filled in; a name already there is kept.
                if (saved.name.empty() && entry.name && !entry.name->empty())
                    saved.name = first_chars(*entry.name, device_name_max_code_points);
            }
            write_saved_sessions(s, sessions);
            edited = s;
        };
        // A failed save still leaves the edited list in the interface.
        (void)update_settings(edit);
        // The edit was never called, so it is applied to a freshly loaded copy, in memory only.
        if (!edit_ran) {
            edited = load_settings();
            edit(edited);
        }
        app.settings = std::move(edited);
        app.saved_sessions = read_saved_sessions(app.settings);
        // `reported` refers to the string inside entry. The map copies it as the key before the
        // assignment moves entry away, so nothing may read `reported` after this line.
        app.presence[reported] = std::move(entry);
    } else {
        app.presence[status.code] = std::move(entry);
    }
}

void on_enroll_result(ClientApp& app, const EngineEvent::EnrollResult& result) {
    if (result.ok) {
        app.enrolled = true;
        ++app.enrolment_generation;
        if (auto saved = update_settings([&](Settings& s) { (void)set_portal_agent_token(s, result.agent_token); }))
            app.settings = std::move(*saved);
        app.modal.reset();
        app.set_status(result.message, NoticeLevel::Success);
    } else {
        // The dialog may have been closed, or another opened, while the answer was on its way,
        // hence both checks. The enrolment dialog stays open with the message in it, and the
        // status line shows the error in either case.
        if (app.modal) {
            if (auto* enrol = std::get_if<dialog::Enrol>(&*app.modal)) enrol->message = result.message;
        }
        app.set_status(result.message, NoticeLevel::Error);
    }
}

}  // namespace

void apply_engine_event(ClientApp& app, EngineEvent event) {
    using E = EngineEvent;
    // The event was taken by value, so the handlers get it as mutable and can move strings out of
    // it. An event type added to the variant without a handler here fails to compile.
    std::visit(
        Overload{
            [&](E::HostPresence& e) {
                // An event without a code takes the support ID away but leaves host_error, so an
                // error that explains the missing ID stays until an ID arrives.
                if (e.code) app.host_error.reset();
                app.support_id = std::move(e.code);
            },
            [&](E::AccessCodeChanged& e) { app.access_code = std::move(e.code); },
            [&](E::PortalMessage& e) {
                app.notifications.push_back(Notification{std::string(manager_message_title), std::move(e.from),
                                                         std::move(e.body), std::string(), false});
                app.window().restore_and_focus();
            },
            [&](E::Notice& e) {
                // An error counts as the host's only while there is no support ID. The text is
                // copied here because one of the branches below moves it away.
                if (e.level == NoticeLevel::Error && !app.support_id) app.host_error = HostError{e.text, e.level};
                if (app.session) {
                    app.set_session_notice(std::move(e.text), e.level);
                } else {
                    app.set_status(std::move(e.text), e.level);
                }
            },
            [&](E::IncomingRequest& e) {
                // A new request takes the place of one still pending, and starts with the first
                // two permissions on and the last two off.
                app.pending_request = PendingRequest{std::move(e.peer_label), e.request_id,
                                                     Permissions{true, true, false, false}, std::nullopt};
                app.window().restore_and_focus();
                app.window().request_attention();
            },
            [&](E::GuestStatus& e) { app.set_status(std::move(e.text), e.level); },
            [&](E::GuestFinished& e) {
                // An earlier attempt's end leaves a newer attempt's cancel alone: dropping it would cancel.
                if (app.pending_connect && app.pending_connect->attempt == e.attempt) app.pending_connect.reset();
            },
            [&](E::SessionStarted& e) { on_session_started(app, e.start); },
            [&](E::Session& e) {
                if (app.session && app.session->session_id == e.session_id)
                    apply_session_event(app, *app.session, std::move(e.event));
            },
            [&](E::SessionEnded& e) { on_session_ended(app, e); },
            [&](E::DeviceStatus& e) { on_device_status(app, std::move(e)); },
            [&](E::FileToSendChosen& e) {
                // The dialog can stay open longer than its session; a file picked for an earlier
                // session must not go out in the one open now.
                if (app.session && app.session->session_id == e.session_id)
                    app.session->send(SessionCommand::SendFile{std::move(e.path)});
            },
            [&](E::EnrollResult& e) { on_enroll_result(app, e); },
            [&](E::SaveTargetChosen& e) {
                if (!app.session || app.session->session_id != e.session_id) return;
                if (!e.path) app.set_session_notice(std::string(app_text::file_refused_no_target), NoticeLevel::Info);
                // A missing path is sent on as well: it is the refusal that the peer is waiting
                // for.
                app.session->send(SessionCommand::DecideFile{std::move(e.id), std::move(e.path)});
            },
        },
        event.value);
}

void apply_session_event(ClientApp& app, SessionView& view, SessionEvent event) {
    using S = SessionEvent;
    // `view` refers to the object inside app.session, so no handler below may reset or replace
    // app.session.
    std::visit(Overload{
                   [&](S::ConnectionText& e) { view.connection_text = std::move(e.text); },
                   [&](S::Notice& e) { view.notice = StatusMessage{std::move(e.text), e.level, app.now()}; },
                   [&](S::ControlStatus& e) {
                       view.control_active = e.active;
                       view.control_available = e.available;
                       view.control_label = std::move(e.label);
                       // Without this, a button held when control stopped would still count as
                       // pressed when control comes back.
                       if (!e.active) view.held_buttons.clear();
                   },
                   [&](S::ChatReceived& e) {
                       // All three are needed for the message to count as seen: with the panel
                       // open but the window in the background, it still adds one to the unread
                       // count and raises a notice.
                       const bool in_view =
                           view.chat_panel_open && app.tab == AppTab::Session && app.window().has_focus();
                       if (!in_view) {
                           ++view.unread_chat_count;
                           notify_chat_message(app, view, e.text);
                       }
                       // This has to come last, since it moves the text that the notice above
                       // copies.
                       view.add_chat_message(std::move(e.text), false);
                   },
                   [&](S::ClipboardOffered& e) { view.clipboard_offer = std::move(e.text); },
                   [&](S::FileOffered& e) {
                       view.file_offer = FileOffer{std::move(e.id), std::move(e.name), e.size};
                   },
                   [&](S::DetailText& e) { view.detail_text = std::move(e.text); },
                   [&](S::ScreenInfo& e) {
                       view.screen_index = e.index;
                       view.screen_count = e.count;
                   },
                   [&](S::ScreenStatus& e) {
                       view.screen_live = e.live;
                       view.screen_status_text = std::move(e.text);
                   },
                   [&](S::RemoteVideoStarted&) { view.remote_video_started = true; },
                   [&](S::AudioState& e) {
                       view.audio_available = e.available;
                       view.microphone_on = e.microphone;
                       view.speaker_on = e.speaker;
                   },
               },
               event.value);
}

}  // namespace corvane::app
