#pragma once
// What the interface starts at the manager portal and how it forgets a sign-in or an enrolment. Each
// action only starts work; the answers come back as PortalEvent values (apply_portal_event).

#include <string>

#include "app/client_app.hpp"

namespace corvane::app {

// This installation's device UUID as lower-case hyphenated text, created and saved when none is stored.
std::string build_device_info(ClientApp& app);

// Starts the sign-in with a new portal generation, so that only its result can sign a manager in.
void start_manager_login(ClientApp& app, std::string email, std::string password);

// Signs the manager out of this application at once: a new generation, no token, manager or fleet,
// portalManagerToken removed, the Fleet tab left for Home. The portal is told when a token was held.
void logout_manager(ClientApp& app);

// Asks the portal for the manager's fleet and records the instant; nothing without a manager token.
void refresh_fleet(ClientApp& app);

// Forgets this computer's enrolment: not enrolled, no company, portalAgentToken removed, the host task
// told. The portal's close policy goes with it: it can no longer be checked without the token. A
// status answer asked for before this changes nothing when it arrives.
void forget_portal_agent_token(ClientApp& app);

// Asks the portal for this computer's status when an agent token is stored.
void start_device_status_check(ClientApp& app);

// At start, normal edition only: the stored manager sign-in and this computer's status.
void start_portal_checks(ClientApp& app);

// How a portal task's result changes the interface state.
void apply_portal_event(ClientApp& app, PortalEvent event);

}  // namespace corvane::app
