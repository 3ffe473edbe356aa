// Shortcuts on Linux: freedesktop desktop entries (.desktop files).

#include "platform/shortcut.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

// A value of the type "string": the escapes of the desktop entry format.
std::string escape_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

// One argument of Exec: quoted, with the characters that the quoting reserves escaped, and "%" doubled
// so that it is no field code.
std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escape_value(quoted);
}

std::string desktop_entry(const std::filesystem::path& target, const std::filesystem::path& working_dir) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment=" + std::string(SHORTCUT_DESCRIPTION) + "\n"
           "Exec=" + exec_argument(target.native()) + "\n"
           "Path=" + escape_value(working_dir.native()) + "\n"
           "Terminal=false\n"
           "Categories=Network;RemoteAccess;\n"
           "StartupWMClass=corvane\n";
}

Failure<std::string> system_failure(int error) { return fail(std::string(std::strerror(error))); }

}  // namespace

Result<void, std::string> create_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                                          const std::filesystem::path& working_dir) {
    const std::string text = desktop_entry(target, working_dir);
    std::filesystem::path temporary = shortcut;
    temporary += ".tmp";
    // Desktops start only entries that are marked executable.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0) return system_failure(errno);
    std::size_t written = 0;
    int error = 0;
    while (written < text.size() && error == 0) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? EIO : errno;
        }
    }
    if (error == 0 && ::fchmod(fd, 0755) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), shortcut.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return system_failure(error);
    }
    return {};
}

}  // namespace corvane
