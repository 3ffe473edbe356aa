#pragma once
// The program's name and version as the window and the screens show them.

#include <string_view>

namespace corvane::app {

inline constexpr std::string_view app_name = "Corvane";
inline constexpr std::string_view app_version = "0.4.8";
// The application id: the X11 window class and instance name.
inline constexpr std::string_view app_id = "corvane";
// The system named in texts such as the computer line "{name} · Linux".
inline constexpr std::string_view system_name = "Linux";

}  // namespace corvane::app
