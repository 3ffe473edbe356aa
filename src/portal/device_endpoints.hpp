#pragma once
// The endpoints of an enrolled computer, authorised by its agent token.

#include <cstdint>
#include <string>
#include <string_view>

#include "portal/portal_event.hpp"

namespace corvane {

// GET "/device/status": DeviceStatus with the reply below 400 (an unreadable one counts as the
// default reply), DeviceStatus without a reply on 404, both carrying `enrolment_counter`; then a
// repaint. Every other failure posts nothing and asks for no repaint.
void fetch_device_status(std::string agent_token, PortalEventSink sink, std::uint64_t enrolment_counter = 0);

// POST "/device/unenroll" {email, password}: Unenrolled below 400; UnenrollFailed with the reply's
// "error" string or "E-mail ou senha do gestor incorretos." on 401 and 403, with the portal error
// text otherwise. Then a repaint.
void unenroll_device(std::string email, std::string password, std::string agent_token, PortalEventSink sink);

// POST "/device/close-verify" {password}: true only for an answer below 400; a 401 and every other
// failure refuse.
bool verify_close_password(std::string_view agent_token, std::string_view password);

}  // namespace corvane
