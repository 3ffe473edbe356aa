#pragma once

namespace corvane::app {

// The notification-area icon of the normal edition; the icon lives as long as this object.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
};

}  // namespace corvane::app
