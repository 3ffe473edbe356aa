/*
 * Turns paths and arguments into the escaped text of a desktop entry and puts a finished entry on
 * disk. An Exec value passes through two layers in a fixed order: first the quoting of the single
 * arguments, then string_value over the joined line, which a reader undoes in reverse. The writer
 * takes its text as it is and adds no escapes, so escaping has to be done before the entry is put
 * together.
 */
#include "platform/linux/desktop_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::desktop_entry {

namespace {

bool is_plain_word(std::string_view argument) {
    // An empty argument has to be written as "" or it would vanish between the spaces of the line.
    if (argument.empty()) return false;
    for (const char c : argument) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("-_=./:,").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// One argument in the Exec key's quoting, before the string escapes.
std::string exec_quoted(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string string_value(std::string_view text) {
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

std::string exec_value(const std::filesystem::path& program, std::initializer_list<std::string_view> arguments) {
    std::string line = exec_quoted(program.native());
    for (const std::string_view argument : arguments)
        line += " " + (is_plain_word(argument) ? std::string(argument) : exec_quoted(argument));
    // The second layer doubles the backslashes of the first: a$b is quoted as "a\$b" and ends up
    // in the file as "a\\$b".
    return string_value(line);
}

Result<void, std::string> write_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link. The mode counts
    // only when the file is created, so a leftover temporary file gets its permissions from the
    // fchmod below.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    std::size_t written = 0;
    int error = 0;
    while (written < text.size() && error == 0) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            // A write that takes no bytes sets no errno, so it is reported as EIO instead of
            // looping for ever; EINTR leaves error at 0 and the write is tried again.
            error = n == 0 ? EIO : errno;
        }
    }
    // The umask may have taken bits away.
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // The rename comes only after every step, the close included, has succeeded, so a failure
    // leaves the entry at path as it was.
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return fail(std::string(std::strerror(error)));
    }
    return {};
}

}  // namespace corvane::desktop_entry
