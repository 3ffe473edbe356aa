// The portal tasks' results, applied one at a time in posting order after the engine's events.

#include "app/overload.hpp"
#include "app/portal_actions.hpp"
#include "app/portal_texts.hpp"
#include "app/screens.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::app {

namespace {

template <class D>
D* open_dialog(ClientApp& app) {
    return app.modal ? std::get_if<D>(&*app.modal) : nullptr;
}

// A failure goes to the message line of its dialog, and nowhere when that dialog was closed meanwhile.
template <class D>
void show_in_dialog(ClientApp& app, std::string text) {
    if (auto* d = open_dialog<D>(app)) d->message = std::move(text);
}

template <class D>
void close_dialog(ClientApp& app) {
    if (open_dialog<D>(app)) app.modal.reset();
}

void on_manager_restored(ClientApp& app, PortalEvent::ManagerRestored& e) {
    // A sign-out happened after the task started.
    if (e.session_counter != app.portal_generation) return;
    app.manager = std::move(e.manager);
    app.manager_token = e.token;
    if (auto saved = update_settings([&](Settings& s) { (void)set_portal_manager_token(s, e.token); }))
        app.settings = std::move(*saved);
    close_dialog<dialog::ManagerLogin>(app);
    app.tab = AppTab::Fleet;
    refresh_fleet(app);
}

}  // namespace

void apply_portal_event(ClientApp& app, PortalEvent event) {
    using P = PortalEvent;
    std::visit(Overload{
                   [&](P::ManagerRestored& e) { on_manager_restored(app, e); },
                   [&](P::LoginFailed& e) { show_in_dialog<dialog::ManagerLogin>(app, std::move(e.text)); },
                   // A fetch started before a sign-out must not refill the fleet after it.
                   [&](P::FleetLoaded& e) {
                       if (e.session_counter != app.portal_generation) return;
                       app.fleet = std::move(e.fleet);
                       app.fleet_sections.forget();
                   },
                   [&](P::FleetFailed& e) {
                       if (e.session_counter == app.portal_generation) app.set_status(std::move(e.text), NoticeLevel::Error);
                   },
                   [&](P::ManagerPasswordVerified&) {
                       logout_manager(app);
                       close_dialog<dialog::ManagerLogout>(app);
                       app.set_status(std::string(portal_text::signed_out), NoticeLevel::Success);
                   },
                   [&](P::ManagerPasswordRejected& e) {
                       show_in_dialog<dialog::ManagerLogout>(app, std::move(e.text));
                   },
                   [&](P::Unenrolled&) {
                       forget_portal_agent_token(app);
                       close_dialog<dialog::Unenrol>(app);
                       app.set_status(std::string(portal_text::unlinked), NoticeLevel::Success);
                   },
                   [&](P::UnenrollFailed& e) { show_in_dialog<dialog::Unenrol>(app, std::move(e.text)); },
                   [&](P::DeviceStatus& e) {
                       // Asked about an enrolment that was forgotten or replaced since.
                       if (e.enrolment_counter != app.enrolment_generation) return;
                       if (e.reply) {
                           app.enrolled = true;
                           app.company = e.reply->company;
                           app.close_password_required = e.reply->close.required;
                       } else if (app.enrolled) {
                           forget_portal_agent_token(app);
                           app.set_status(std::string(portal_text::removed_by_portal), NoticeLevel::Info);
                       }
                   },
               },
               event.value);
}

}  // namespace corvane::app
