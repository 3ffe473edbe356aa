#pragma once
// The notification-area icon of the normal edition; the icon lives as long as this object.

#include <string_view>

namespace corvane::app {

inline constexpr std::string_view tray_tooltip = "Corvane · Acesso remoto";
inline constexpr std::string_view tray_open_item = "Abrir o Corvane";
inline constexpr std::string_view tray_quit_item = "Sair";

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Whether the icon can be seen now: a tray host shows it. Closing the window hides it to the tray
    // only then; otherwise the window could never be brought back.
    virtual bool present() const = 0;
};

}  // namespace corvane::app
