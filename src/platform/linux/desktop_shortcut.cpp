// Shortcuts on Linux: freedesktop desktop entries (.desktop files).

#include "platform/shortcut.hpp"

#include "platform/linux/desktop_entry.hpp"

namespace corvane {

namespace {

// Path goes through string_value alone because it is not a command line: the quotes and doubled
// '%' of exec_value would become part of the folder's name.
std::string shortcut_entry(const std::filesystem::path& target, const std::filesystem::path& working_dir) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment=" + std::string(SHORTCUT_DESCRIPTION) + "\n"
           "Exec=" + desktop_entry::exec_value(target) + "\n"
           "Path=" + desktop_entry::string_value(working_dir.native()) + "\n"
           "Terminal=false\n"
           "Categories=Network;RemoteAccess;\n"
           "StartupWMClass=corvane\n";
}

}  // namespace

// The folder of the shortcut must exist already, since write_file creates only the file. A
// shortcut already there is replaced, and the error text of a failed step is returned unchanged.
Result<void, std::string> create_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                                          const std::filesystem::path& working_dir) {
    // Desktops start only entries that are marked executable.
    return desktop_entry::write_file(shortcut, shortcut_entry(target, working_dir), 0755);
}

}  // namespace corvane
