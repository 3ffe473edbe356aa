/*
 * Reads a manager's fleet with three requests in a row and delivers it as one event. The fetch is
 * kept apart from the posting so that the restore of a session can use both without the extra
 * repaint request of the refresh task.
 */
#include "portal/fleet.hpp"

#include "portal/portal_client.hpp"
#include "portal/portal_records.hpp"

namespace corvane {

Result<Fleet, std::string> fetch_fleet(std::string_view manager_token, std::stop_token stop) {
    // One client serves the three requests, so its connection can be reused, and a stop makes the
    // request under way and those after it fail.
    PortalClient client = portal_client(std::move(stop));
    const PortalAuthorization authorization = manager_authorization(manager_token);
    auto summary = request_record(client, {PortalMethod::Get, "/summary", authorization, std::nullopt}, read_summary);
    if (!summary) return fail(summary.take_error());
    auto groups = request_record(client, {PortalMethod::Get, "/groups", authorization, std::nullopt}, read_groups);
    if (!groups) return fail(groups.take_error());
    auto devices = request_record(client, {PortalMethod::Get, "/devices", authorization, std::nullopt}, read_devices);
    if (!devices) return fail(devices.take_error());
    // Reached only with all three answers read. They come from separate requests, so the counters
    // may differ from the lists if the fleet changed in between.
    return Fleet{*summary, std::move(groups->groups), std::move(devices->devices)};
}

void post_fleet_result(const PortalEventSink& sink, Result<Fleet, std::string> fleet, std::uint64_t session_counter) {
    if (fleet) {
        post_portal_event(sink, PortalEvent::FleetLoaded{std::move(fleet).value(), session_counter});
    } else {
        // The counter goes out with a failure too, so both outcomes can be matched to the session
        // that asked.
        post_portal_event(sink, PortalEvent::FleetFailed{fleet.take_error(), session_counter});
    }
}

void portal_refresh_summary_task(std::string manager_token, PortalEventSink sink, std::uint64_t session_counter) {
    post_fleet_result(sink, fetch_fleet(manager_token, sink.stop), session_counter);
    request_repaint(sink);
}

}  // namespace corvane
