#pragma once
// Everything the interface starts at the manager portal, behind one interface: the real requests on
// threads of their own in the program (never the runtime's pool for blocking work, which sessions
// need), a recording fake in unit tests. Each call returns at once; the answers come back as
// PortalEvent values through the sink.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/runtime.hpp"
#include "portal/portal_event.hpp"

namespace corvane::app {

class PortalFacade {
public:
    virtual ~PortalFacade() = default;

    // Sign-in with the installation's id; answers ManagerRestored (with `generation`) or LoginFailed.
    virtual void login(std::string email, std::string password, std::string install_id, PortalEventSink sink,
                       std::uint64_t generation) = 0;
    // Sign-out at the portal; nothing answers.
    virtual void logout(std::string manager_token) = 0;
    // The stored sign-in at start: ManagerRestored and the fleet, or nothing.
    virtual void restore_session(std::string manager_token, PortalEventSink sink, std::uint64_t generation) = 0;
    // The fleet: FleetLoaded or FleetFailed, carrying `generation`. One fetch at a time: a call
    // during a fetch runs once after it.
    virtual void refresh_fleet(std::string manager_token, PortalEventSink sink, std::uint64_t generation) = 0;
    // The manager password before a sign-out: ManagerPasswordVerified or ManagerPasswordRejected.
    virtual void verify_manager_password(std::string manager_token, std::string password, PortalEventSink sink) = 0;
    // Unlinking: Unenrolled or UnenrollFailed.
    virtual void unenroll(std::string email, std::string password, std::string agent_token, PortalEventSink sink) = 0;
    // This computer's status: DeviceStatus carrying `enrolment_generation`, or nothing on a failure
    // other than 404.
    virtual void device_status(std::string agent_token, PortalEventSink sink, std::uint64_t enrolment_generation) = 0;
    // Quitting: every request in flight ends at once, and none starts afterwards.
    virtual void stop_requests() {}
};

using PortalFacadeFactory = std::function<std::unique_ptr<PortalFacade>(Runtime&)>;

// The real portal requests; `runtime` is not used by them.
std::unique_ptr<PortalFacade> make_portal_facade(Runtime& runtime);

}  // namespace corvane::app
