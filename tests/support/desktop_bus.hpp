#pragma once
// A private D-Bus session bus for a test (its own dbus-daemon, configuration and folder, no service
// activation) on which the test stands in for the desktop: it owns the tray's watcher
// (org.kde.StatusNotifierWatcher), recording the items that register and announcing them, and the
// notification service (org.freedesktop.Notifications), recording every notification. A program
// started with DBUS_SESSION_BUS_ADDRESS set to address() sees a desktop with a tray and toasts.

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvane::testing {

// A status notifier item as it registered: the bus name of its owner and its object path.
struct TrayItem {
    std::string service;
    std::string path;
};

struct DesktopNotification {
    std::string application;
    std::string summary;
    std::string body;
};

// Which stand-ins the bus gets; a bus without them is a desktop with neither.
struct DesktopServices {
    bool tray = true;
    bool notifications = true;
};

class DesktopBus {
public:
    // Starts the daemon and takes the names of `services`; throws when that fails.
    explicit DesktopBus(DesktopServices services = {});
    ~DesktopBus();
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;

    // "unix:path=…", for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    std::vector<TrayItem> items() const;
    std::vector<DesktopNotification> notifications() const;

    // The labels of the item's menu (com.canonical.dbusmenu), top level, in order. The call goes out
    // on the watcher's own connection, after its answer to the item's registration: once it returns,
    // the item's program has had that answer.
    std::vector<std::string> menu_labels(const TrayItem& item) const;
    // Sends the menu event "clicked" for the top-level entry labelled `label`, as a tray host does
    // when the user chooses it; false when no such entry exists or the call fails.
    bool click_menu_item(const TrayItem& item, const std::string& label) const;

    // The tray host goes away: the watcher gives up its name. As with menu_labels, a call to the item's
    // program on the watcher's connection afterwards returns once that program has seen it go.
    void stop_tray();

    struct State;

private:
    TempDir folder_;
    std::string address_;
    pid_t daemon_ = -1;
    std::unique_ptr<State> state_;
};

}  // namespace corvane::testing
