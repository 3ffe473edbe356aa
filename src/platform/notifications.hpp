#pragma once
// Desktop notifications outside the application's window, shown on a short-lived thread so that the
// UI thread never waits for the notification service.

#include <string>

namespace corvane {

// Starts one unnamed thread running notification_thread() and returns at once.
void show_desktop_notification(std::string summary, std::string body);

// Body of a notification thread: shows one notification titled `summary` with the text `body` under
// the application name "Corvane"; whatever happens is ignored.
void notification_thread(std::string summary, std::string body);

// Shows one notification and tells whether the notification service took it. Without a session bus
// or a notification service it fails at once.
bool send_desktop_notification(const std::string& summary, const std::string& body);

}  // namespace corvane
