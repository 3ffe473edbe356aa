#pragma once
// A signed-in manager's fleet: counters, groups and devices, read in that order.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "portal/portal_event.hpp"
#include "portal/portal_records.hpp"

namespace corvane {

// GET "/summary", "/groups" and "/devices" on one client with the manager's cookie. The first
// failure ends the fetch with its own text; nothing read before it is returned.
Result<Fleet, std::string> fetch_fleet(std::string_view manager_token, std::stop_token stop = {});

// FleetLoaded or FleetFailed, carrying `session_counter`.
void post_fleet_result(const PortalEventSink& sink, Result<Fleet, std::string> fleet, std::uint64_t session_counter);

// A task of the blocking pool: fetch_fleet, post its result, ask for a repaint.
void portal_refresh_summary_task(std::string manager_token, PortalEventSink sink, std::uint64_t session_counter);

}  // namespace corvane
