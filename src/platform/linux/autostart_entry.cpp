// Starting at login on Linux: the XDG autostart entry $XDG_CONFIG_HOME/autostart/corvane.desktop
// (~/.config when XDG_CONFIG_HOME is unset or not absolute), which session managers run at login.

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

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

// Session managers read the entry with GLib, which refuses an Exec whose program is not an existing
// executable file as it is written: a file removed or replaced since the start ("<path> (deleted)"),
// or a path with a '%', which the entry must double and GLib does not undo before looking.
Result<void, std::string> check_entry(const std::filesystem::path& executable, const std::string& entry) {
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0) return fail(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return fail(std::string(std::strerror(EACCES)));
    GKeyFile* keys = g_key_file_new();
    GDesktopAppInfo* info = nullptr;
    if (g_key_file_load_from_data(keys, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr))
        info = g_desktop_app_info_new_from_keyfile(keys);
    g_key_file_unref(keys);
    if (info == nullptr) return fail("caminho do programa não aceito pela sessão: " + executable.string());
    g_object_unref(info);
    return {};
}

}  // namespace

Result<void, std::string> write_start_on_login(const std::filesystem::path& executable,
                                               std::initializer_list<std::string_view> arguments) {
    const std::string entry = autostart_entry(executable, arguments);
    if (auto checked = check_entry(executable, entry); !checked) return checked;
    const auto folder = autostart_folder();
    if (!folder) return no_folder();
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return fail(error.message());
    return desktop_entry::write_file(*folder / START_ON_LOGIN_FILE_NAME, entry, 0644);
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
