#pragma once
// The manager's account at the portal: sign-in, sign-out, the restore of a stored sign-in at start
// and the password check before a sign-out. Each is the body of one task of the blocking pool.

#include <cstdint>
#include <stop_token>
#include <string>

#include "portal/portal_event.hpp"

namespace corvane {

// POST "/app/login" {email, installId, password}: ManagerRestored with `session_counter`, or
// LoginFailed with the text for the user. Then a repaint.
void portal_login_task(std::string email, std::string password, std::string install_id, PortalEventSink sink,
                       std::uint64_t session_counter);

// POST "/auth/logout" with the manager's cookie; the outcome is ignored, nothing is posted.
void portal_logout_task(std::string manager_token, std::stop_token stop = {});

// GET "/auth/me" with the stored token. When it names a manager: ManagerRestored, then the fleet
// (FleetLoaded or FleetFailed), all with `session_counter`; any failure posts nothing. One repaint at
// the end, on every path.
void portal_restore_session_task(std::string manager_token, PortalEventSink sink, std::uint64_t session_counter);

// POST "/auth/verify" {password}: ManagerPasswordVerified below 400; ManagerPasswordRejected with the
// reply's "error" string or "Senha incorreta." on 401, with the portal error text otherwise. Then a
// repaint.
void verify_manager_password(std::string manager_token, std::string password, PortalEventSink sink);

}  // namespace corvane
