#pragma once
// Starting the program when this user logs in to the desktop.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

inline constexpr std::string_view START_ON_LOGIN_FILE_NAME = "corvane.desktop";

// Makes the login start `executable` with `arguments`, replacing what was set before. Refused when
// `executable` is no existing file or the desktop's reader of the entry (GLib) would not take it.
// The error is the system's text for the failed step.
Result<void, std::string> write_start_on_login(const std::filesystem::path& executable,
                                               std::initializer_list<std::string_view> arguments);

// Stops the login from starting the program. Nothing set is no failure.
Result<void, std::string> remove_start_on_login();

}  // namespace corvane
