// Desktop notifications on Linux: libnotify, over the session bus.

#include <libnotify/notify.h>

#include <mutex>

#include "platform/notifications.hpp"

namespace corvane {

namespace {

std::mutex& notify_lock() {
    static auto* lock = new std::mutex;  // never destroyed: a notification thread may outlive main
    return *lock;
}

}  // namespace

bool send_desktop_notification(const std::string& summary, const std::string& body) {
    // libnotify keeps one bus proxy for the process and creates it without a lock of its own.
    std::lock_guard guard(notify_lock());
    if (!notify_is_initted() && !notify_init("Corvane")) return false;
    NotifyNotification* notification = notify_notification_new(summary.c_str(), body.c_str(), nullptr);
    if (notification == nullptr) return false;
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    g_object_unref(notification);
    return shown;
}

}  // namespace corvane
