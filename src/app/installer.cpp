/*
 * Installs the running program for the current user. install_program() takes its steps in a fixed
 * order, as the shortcuts must point at a copy already in place. A failure up to the menu shortcut
 * ends the run with an error report, leaving what earlier steps wrote. install_application()
 * passes the report to the interface.
 */
#include "app/installer.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/text_rules.hpp"
#include "platform/folders.hpp"
#include "platform/installed_copy.hpp"
#include "platform/shortcut.hpp"

namespace corvane::app {

namespace {

namespace fs = std::filesystem;
namespace T = install_text;

InstallReport failure(std::string text) { return InstallReport{std::move(text), NoticeLevel::Error}; }

// The file to copy and the path it is known by. The running image is read through /proc/self/exe,
// which stays readable even when its file has been renamed or replaced since the start.
struct Source {
    fs::path path;
    fs::path read_from;
};

std::optional<Source> program_source() {
    auto path = running_executable();
    if (!path) return std::nullopt;
    std::error_code error;
    // With $APPIMAGE as the source, the link leads to the program inside the mounted image, so the
    // paths differ and the image file itself is read.
    const bool running_image = fs::read_symlink("/proc/self/exe", error) == *path;
    return Source{*path, running_image ? fs::path("/proc/self/exe") : *path};
}

// canonical() fails for a file that does not exist, so on a first install the answer is false and
// the copy goes ahead.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const fs::path first = fs::canonical(a, error);
    if (error) return false;
    const fs::path second = fs::canonical(b, error);
    return !error && first == second;
}

}  // namespace

InstallReport install_program() {
    const auto source = program_source();
    if (!source) return failure(std::string(T::executable_not_found));

    const fs::path folder = install_dir();
    const fs::path target = folder / INSTALLED_EXECUTABLE_NAME;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return failure(fill_placeholder(T::cannot_create_folder, folder.string(), error.message()));

    // When the installed copy is the one running, copying would replace the file by itself, so
    // only the shortcuts are written again.
    if (!same_file(source->path, target)) {
        fs::path backup = target;
        backup.replace_extension("old");
        if (auto copied = install_copy(source->read_from, target, backup); !copied)
            return failure(fill_placeholder(T::cannot_copy, copied.error()));
    }

    const auto menu = known_folder_path(KnownFolder::Programs);
    if (!menu) return failure(std::string(T::no_menu_folder));
    if (auto made = create_shortcut(*menu / SHORTCUT_FILE_NAME, target, folder); !made)
        return failure(fill_placeholder(T::menu_shortcut_failed, made.error()));
    // The desktop shortcut is optional: neither a missing folder nor a failed write changes the
    // outcome.
    if (const auto desktop = known_folder_path(KnownFolder::Desktop))
        (void)create_shortcut(*desktop / SHORTCUT_FILE_NAME, target, folder);

    const fs::path shown = fs::absolute(target, error);
    return InstallReport{fill_placeholder(T::installed, (error ? target : shown).string()), NoticeLevel::Success};
}

void install_application(ClientApp& app) {
    InstallReport report = install_program();
    app.set_status(std::move(report.text), report.level);
    app.portable = app.running_outside_install();
}

}  // namespace corvane::app
