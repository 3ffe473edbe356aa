#pragma once
// Shortcuts to the installed program: menu and desktop entries.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

inline constexpr std::string_view SHORTCUT_FILE_NAME = "corvane.desktop";
inline constexpr std::string_view SHORTCUT_DESCRIPTION = "Corvane · Acesso remoto";

// Writes a shortcut at `shortcut` that starts `target` in `working_dir`, replacing one that is there.
// The error is the system's text for the failed step.
Result<void, std::string> create_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                                          const std::filesystem::path& working_dir);

}  // namespace corvane
