/*
 * Turns saved sessions into card models for display and carries out the action a card returns.
 * Each session is joined by code with its presence entry, and by device id or code with a fleet
 * device; what neither source supplies falls back to a default or stays unset. The models are
 * rebuilt from the application's state on each call, so an action only has to change that state
 * for the next list to show it.
 */
#include "app/home/accessed_devices.hpp"

#include <algorithm>

#include "app/connecting.hpp"
#include "app/kit/colors.hpp"
#include "app/overload.hpp"
#include "app/saved_devices.hpp"
#include "platform/unicode_text.hpp"

namespace corvane::app {

namespace {

constexpr std::int64_t minute_ms = 60'000;
constexpr std::int64_t hour_ms = 60 * minute_ms;
constexpr std::int64_t day_ms = 24 * hour_ms;

// The first device that agrees on either the id or the code wins. The pointer leads into the
// fleet's own container, so it must not outlive a change to the fleet.
const Device* fleet_match(const Fleet* fleet, const SavedSession& session) {
    if (fleet == nullptr) return nullptr;
    const auto it = std::find_if(fleet->devices.begin(), fleet->devices.end(), [&](const Device& d) {
        return (session.device_id && d.device_id == *session.device_id) || (d.code && *d.code == session.code);
    });
    return it == fleet->devices.end() ? nullptr : &*it;
}

}  // namespace

std::string access_age_text(std::int64_t now_ms, std::uint64_t last_used_ms) {
    // Capped before the cast: a larger unsigned value would turn negative and make a future use
    // look like a very old one.
    const auto last = static_cast<std::int64_t>(std::min<std::uint64_t>(last_used_ms, INT64_MAX));
    // A negative clock or a last use in the future gives age 0, which reads "agora".
    const std::int64_t age = now_ms < 0 ? 0 : std::max<std::int64_t>(0, now_ms - last);
    // The limit is two minutes, so the minutes text starts at 2: 119,999 ms gives "agora", 120,000
    // ms gives "há 2 min", and 90 minutes gives "há 1 h" by integer division.
    if (age < 2 * minute_ms) return "agora";
    if (age < hour_ms) return "há " + std::to_string(age / minute_ms) + " min";
    if (age < day_ms) return "há " + std::to_string(age / hour_ms) + " h";
    return "há " + std::to_string(age / day_ms) + " dias";
}

DeviceCardModel recent_device_model(const SavedSession& session, const RecentDeviceSources& sources) {
    const Device* match = fleet_match(sources.fleet, session);
    const PresenceEntry* presence = nullptr;
    if (sources.presence != nullptr) {
        if (const auto it = sources.presence->find(session.code); it != sources.presence->end()) presence = &it->second;
    }

    DeviceCardModel model;
    model.code = session.code;
    if (!session.name.empty()) model.name = session.name;
    else if (presence && presence->name) model.name = *presence->name;
    else model.name = accessed_text::unnamed;
    // Online wins even when the entry is not marked as probed. Offline needs a finished probe;
    // without an entry or a probe the card says it is still checking.
    if (presence && presence->online) {
        model.status = accessed_text::online;
        model.colour = colors::green;
    } else if (presence && presence->probed) {
        model.status = accessed_text::offline;
        model.colour = colors::muted;
    } else {
        model.status = accessed_text::checking;
        model.colour = colors::amber;
    }
    model.online = presence && presence->online;
    // Zero stands for no recorded use; without this test the card would show an age counted from
    // 1970.
    if (session.last_used != 0) model.detail = "acessado " + access_age_text(sources.now_ms, session.last_used);
    model.saved_name = session.name;
    if (match && match->group_name) model.group = match->group_name;
    if (match && !sources.manager_company.empty()) model.company = std::string(sources.manager_company);
    model.has_code = true;
    return model;
}

std::vector<DeviceCardModel> recent_device_models(std::span<const SavedSession> sessions,
                                                  const RecentDeviceSources& sources, std::string_view search) {
    std::vector<DeviceCardModel> models;
    const DeviceSearch query(search);
    for (const auto& session : sessions) {
        auto model = recent_device_model(session, sources);
        // The search runs on the finished model, so it sees the fallback name and the fleet's data
        // as well as the saved fields.
        if (query.matches(model)) models.push_back(std::move(model));
    }
    return models;
}

std::vector<DeviceCardModel> recent_device_models(const ClientApp& app) {
    RecentDeviceSources sources;
    // The sources only borrow from the application, which is enough because they are used up
    // before this function returns.
    sources.fleet = app.fleet ? &*app.fleet : nullptr;
    sources.presence = &app.presence;
    if (app.manager) sources.manager_company = app.manager->company;
    sources.now_ms = app.wall_clock_ms();
    return recent_device_models(app.saved_sessions, sources, app.search_text);
}

void apply_recent_device_action(ClientApp& app, DeviceCardAction action) {
    namespace A = device_action;
    // Removal takes two steps: asking only stores the code in pending_removal, and the saved
    // device goes when the confirmation arrives.
    std::visit(Overload{
                   [&](A::Connect& a) {
                       app.id_field_text = a.code;
                       open_access_code_dialog(app, a.code);
                   },
                   [&](A::Rename& a) { app.modal = dialog::RenameDevice{std::move(a.code), std::move(a.name)}; },
                   [&](A::AskRemove& a) { app.pending_removal = std::move(a.code); },
                   [&](A::ConfirmRemove& a) {
                       remove_saved_device(app, a.code);
                       app.pending_removal.reset();
                   },
                   [&](A::CancelRemove&) { app.pending_removal.reset(); },
               },
               action);
}

}  // namespace corvane::app
