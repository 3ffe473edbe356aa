// The program's folders on Linux: the XDG base and user directories.

#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace corvane {

namespace {

// A variable that is set but empty counts as unset, so callers go on to their next fallback
// instead of building paths from an empty base.
const char* env_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A path that cannot be examined counts as no folder; the error code overload keeps is_directory
// from throwing.
bool is_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = env_value("HOME")) return std::filesystem::path(home);
    return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
    if (const char* data = env_value("XDG_DATA_HOME")) return std::filesystem::path(data);
    if (auto home = home_folder()) return *home / ".local" / "share";
    return std::nullopt;
}

// The folder of an entry of user-dirs.dirs, when the user has such a file and a home folder.
std::optional<std::filesystem::path> user_dir(std::string_view key) {
    const auto home = home_folder();
    if (!home) return std::nullopt;
    const char* config = env_value("XDG_CONFIG_HOME");
    const std::filesystem::path config_home = config != nullptr ? std::filesystem::path(config) : *home / ".config";
    return xdg_user_dir(key, config_home / "user-dirs.dirs", *home);
}

// The value of one line `KEY="value"`, unescaped, or none when the line is not about `key`.
std::optional<std::string> user_dirs_value(std::string_view line, std::string_view key) {
    std::size_t i = line.find_first_not_of(" \t");
    // Only the start of the name is compared here; a longer name with the same start fails at the
    // next check, where '=' must follow after optional blanks. A line starting with '#' already
    // fails here.
    if (i == std::string_view::npos || line.substr(i, key.size()) != key) return std::nullopt;
    i = line.find_first_not_of(" \t", i + key.size());
    if (i == std::string_view::npos || line[i] != '=') return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string_view::npos || line[i] != '"') return std::nullopt;
    std::string value;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
        // A backslash is dropped and the character after it is taken as it is, so an escaped quote
        // does not end the value: a\"b gives a"b.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    return value;
}

}  // namespace

// LOCALAPPDATA comes before the XDG data folder, and without either of them or a home folder the
// result is relative to the working directory. The folder is neither created nor checked here.
std::filesystem::path install_dir() {
    std::filesystem::path base = ".";
    if (const char* local = env_value("LOCALAPPDATA")) {
        base = local;
    } else if (auto data = data_home()) {
        base = *data;
    }
    return base / "Programs" / "Corvane";
}

std::filesystem::path installed_executable() { return install_dir() / INSTALLED_EXECUTABLE_NAME; }

// Falls back step by step and always gives a path: the configured folder if it exists, then
// Downloads in the home folder, then the home folder itself, and "." when HOME is unset.
std::filesystem::path downloads_dir() {
    if (const char* profile = env_value("USERPROFILE")) {
        std::filesystem::path downloads = std::filesystem::path(profile) / "Downloads";
        return is_folder(downloads) ? downloads : std::filesystem::path(profile);
    }
    const auto home = home_folder();
    if (!home) return ".";
    if (auto xdg = user_dir("XDG_DOWNLOAD_DIR"); xdg && is_folder(*xdg)) return *xdg;
    if (is_folder(*home / "Downloads")) return *home / "Downloads";
    return *home;
}

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Programs: {
            auto data = data_home();
            if (!data) return std::nullopt;
            std::filesystem::path applications = *data / "applications";
            std::error_code ignored;
            // The error is ignored because the check on the next line decides: a folder that was
            // there before or has just been made is accepted, anything else gives none.
            std::filesystem::create_directories(applications, ignored);
            if (is_folder(applications)) return applications;
            return std::nullopt;
        }
        case KnownFolder::Desktop: {
            auto home = home_folder();
            if (!home) return std::nullopt;
            // The home Desktop folder stands in only when user-dirs.dirs gives no usable value. A
            // configured folder that does not exist gives none, with no second try as in
            // downloads_dir.
            std::filesystem::path desktop = user_dir("XDG_DESKTOP_DIR").value_or(*home / "Desktop");
            if (is_folder(desktop)) return desktop;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A file that cannot be opened yields no lines and so no result. When several lines set the key,
// the last usable one wins; an unusable line is skipped and leaves an earlier result in place.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key, const std::filesystem::path& user_dirs_file,
                                                  const std::filesystem::path& home) {
    std::ifstream in(user_dirs_file);
    std::optional<std::filesystem::path> found;
    std::string line;
    while (std::getline(in, line)) {
        auto value = user_dirs_value(line, key);
        if (!value) continue;
        // This view points into value, which lives until the end of the loop round, so the path
        // has to be built from it before then.
        std::string_view text = *value;
        const bool relative = text.substr(0, 5) == "$HOME";
        if (relative) {
            text.remove_prefix(5);
            // What follows $HOME must be nothing or a slash, so that $HOMEDIR/x is not taken for a
            // folder below the home folder. Values without $HOME must be absolute.
            if (!text.empty() && text.front() != '/') continue;
        } else if (text.empty() || text.front() != '/') {
            continue;
        }
        while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
        if (relative) {
            // relative_path drops the leading slash, since joining an absolute path would discard
            // home. $HOME/Downloads/ is first trimmed to /Downloads and then gives home/Downloads,
            // while $HOME/ gives home itself.
            found = text.empty() || text == "/" ? home : home / std::filesystem::path(text).relative_path();
        } else {
            found = std::filesystem::path(text);
        }
    }
    return found;
}

std::optional<std::filesystem::path> running_executable() {
    // Inside an AppImage /proc/self/exe points into the temporary mount, so the path of the image
    // file, which its runtime puts in APPIMAGE, is preferred.
    if (const char* appimage = env_value("APPIMAGE")) return std::filesystem::path(appimage);
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    return executable;
}

bool running_outside_install() {
    const auto executable = running_executable();
    // A program whose own path cannot be found counts as running outside the installation.
    return !executable || running_outside_install(*executable, installed_executable());
}

bool running_outside_install(const std::filesystem::path& executable, const std::filesystem::path& installed) {
    std::error_code error;
    // Both paths are resolved through their symbolic links, so a start through a link to the
    // installed program still counts as the installed one. canonical fails for a file that does
    // not exist, so with no installed copy the answer is true.
    const auto running = std::filesystem::canonical(executable, error);
    if (error) return true;
    const auto copy = std::filesystem::canonical(installed, error);
    if (error) return true;
    return running != copy;
}

}  // namespace corvane
