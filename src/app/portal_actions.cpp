#include "app/portal_actions.hpp"

#include "app/screens.hpp"
#include "settings/device_id.hpp"
#include "settings/portal_tokens.hpp"

namespace corvane::app {

namespace {

// Loads, edits and saves the settings; a failed save is ignored and the copy in memory follows the edit.
template <class Edit>
void edit_settings(ClientApp& app, Edit edit) {
    if (auto saved = update_settings([&](Settings& s) { edit(s); })) {
        app.settings = std::move(*saved);
    } else {
        edit(app.settings);
    }
}

}  // namespace

std::string build_device_info(ClientApp& app) {
    Settings settings = load_settings();
    DeviceIdSource source;
    source.quick_edition = app.quick_edition;
    source.running_outside_install = app.portable;
    return ensure_device_id(settings, source).to_string();
}

void start_manager_login(ClientApp& app, std::string email, std::string password) {
    std::string install_id = build_device_info(app);
    // The sign-in now under way is the only one whose result counts: a restore or an earlier sign-in
    // still running must not sign a manager in over it.
    ++app.portal_generation;
    app.portal().login(std::move(email), std::move(password), std::move(install_id), app.portal_sink(),
                       app.portal_generation);
}

void logout_manager(ClientApp& app) {
    ++app.portal_generation;
    if (auto token = std::exchange(app.manager_token, std::nullopt)) app.portal().logout(std::move(*token));
    app.manager.reset();
    app.fleet.reset();
    app.fleet_sections.forget();
    edit_settings(app, [](Settings& s) { (void)set_portal_manager_token(s, std::nullopt); });
    if (app.tab == AppTab::Fleet) app.tab = AppTab::Home;
}

void refresh_fleet(ClientApp& app) {
    if (!app.manager_token) return;
    app.last_fleet_refresh = app.now();
    app.portal().refresh_fleet(*app.manager_token, app.portal_sink(), app.portal_generation);
}

void forget_portal_agent_token(ClientApp& app) {
    app.enrolled = false;
    app.company.clear();
    app.close_password_required = false;
    ++app.enrolment_generation;
    edit_settings(app, [](Settings& s) { (void)set_portal_agent_token(s, std::nullopt); });
    (void)app.host_commands.try_send(HostCommand::ForgetAgentToken{});
}

void start_device_status_check(ClientApp& app) {
    if (auto token = portal_agent_token(load_settings())) {
        app.portal().device_status(std::move(*token), app.portal_sink(), app.enrolment_generation);
    }
}

void start_portal_checks(ClientApp& app) {
    if (app.quick_edition) return;
    if (app.manager_token) app.portal().restore_session(*app.manager_token, app.portal_sink(), app.portal_generation);
    start_device_status_check(app);
}

}  // namespace corvane::app
