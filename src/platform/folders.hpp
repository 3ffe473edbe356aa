#pragma once
// The program's folders on this computer, and whether it runs from its installed copy.

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane {

inline constexpr std::string_view INSTALLED_EXECUTABLE_NAME = "corvane";

// Where the installed copy lives: $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share ("." when
// none is known), joined with "Programs/Corvane". Not created here.
std::filesystem::path install_dir();

// install_dir() joined with the installed executable's name.
std::filesystem::path installed_executable();

// The user's downloads folder: $USERPROFILE/Downloads when USERPROFILE is set (USERPROFILE itself
// when that is not a folder); otherwise the XDG download folder, else ~/Downloads, when it is a
// folder, else the home folder ("." when HOME is unset). Never fails.
std::filesystem::path downloads_dir();

enum class KnownFolder {
    Programs,  // the user's applications folder, where menu entries live (created when missing)
    Desktop,   // the XDG desktop folder (only when it exists)
};

// The folder's path, or none when it cannot be given.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

// The folder that the entry `key` (such as "XDG_DESKTOP_DIR") of the XDG user-dirs file names:
// "$HOME/..." or an absolute path in double quotes; of several lines the last one counts.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key, const std::filesystem::path& user_dirs_file,
                                                  const std::filesystem::path& home);

// The file the program was started from: $APPIMAGE when it is set (an AppImage runs from a mount that
// goes away), else the target of /proc/self/exe; none when that cannot be read.
std::optional<std::filesystem::path> running_executable();

// False only when the running executable (running_executable()) is the installed copy, both resolved
// to canonical paths; true whenever that cannot be told.
bool running_outside_install();
bool running_outside_install(const std::filesystem::path& executable, const std::filesystem::path& installed);

}  // namespace corvane
