// Starting at login on Linux: the XDG autostart entry $XDG_CONFIG_HOME/autostart/corvane.desktop
// (~/.config when XDG_CONFIG_HOME is unset or not absolute), which session managers run at login.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/linux/desktop_entry.hpp"
#include "platform/shortcut.hpp"
#include "platform/start_on_login.hpp"

namespace corvane {

namespace {

std::optional<std::filesystem::path> autostart_folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".config" / "autostart";
    return std::nullopt;
}

Failure<std::string> no_folder() { return fail(std::string(std::strerror(ENOENT))); }

std::string autostart_entry(const std::filesystem::path& executable,
                            std::initializer_list<std::string_view> arguments) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment=" + std::string(SHORTCUT_DESCRIPTION) + "\n"
           "Exec=" + desktop_entry::exec_value(executable, arguments) + "\n"
           "Terminal=false\n";
}

}  // namespace

Result<void, std::string> write_start_on_login(const std::filesystem::path& executable,
                                               std::initializer_list<std::string_view> arguments) {
    const auto folder = autostart_folder();
    if (!folder) return no_folder();
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return fail(error.message());
    return desktop_entry::write_file(*folder / START_ON_LOGIN_FILE_NAME, autostart_entry(executable, arguments), 0644);
}

Result<void, std::string> remove_start_on_login() {
    const auto folder = autostart_folder();
    if (!folder) return {};
    std::error_code error;
    std::filesystem::remove(*folder / START_ON_LOGIN_FILE_NAME, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        return fail(error.message());
    return {};
}

}  // namespace corvane
