#pragma once
#include <string>

#include "platform/notifications.hpp"

namespace corvane::app {

// A desktop notification under the application name; never waits, its outcome is ignored.
class Toast {
public:
    virtual ~Toast() = default;
    virtual void show(std::string title, std::string body) = 0;
};

// The desktop's notification service, on a short-lived thread of its own.
class DesktopToast final : public Toast {
public:
    void show(std::string title, std::string body) override {
        show_desktop_notification(std::move(title), std::move(body));
    }
};

}  // namespace corvane::app
