/*
 * Shows a notification on a detached thread that owns both strings, so the caller neither waits
 * for the result nor has to keep the texts alive.
 */
#include "platform/notifications.hpp"

#include <system_error>
#include <thread>

namespace corvane {

void show_desktop_notification(std::string summary, std::string body) {
    try {
        std::thread(notification_thread, std::move(summary), std::move(body)).detach();
    } catch (const std::system_error&) {
        // No thread, no notification: nothing is reported.
    }
}

void notification_thread(std::string summary, std::string body) { (void)send_desktop_notification(summary, body); }

}  // namespace corvane
