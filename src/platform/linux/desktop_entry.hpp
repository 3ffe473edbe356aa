#pragma once
// Freedesktop desktop entries (.desktop files): the menu and desktop shortcuts and the autostart entry.
// The escapes of their values and the writing of one entry file.

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::desktop_entry {

// A value of the type "string": backslash, line feed, tab and carriage return escaped, a leading
// space written as "\s".
std::string string_value(std::string_view text);

// The value of an Exec key that runs `program` with `arguments`: each of them in double quotes, with
// '"', '`', '$' and '\' escaped by a backslash inside the quotes and '%' doubled so that it is no field
// code, and the whole line then escaped as a string value (so each of those backslashes is doubled).
// An argument of letters, digits and "-_=./:," only is written without quotes.
std::string exec_value(const std::filesystem::path& program, std::initializer_list<std::string_view> arguments = {});

// Writes `text` to `path` through "<path>.tmp" renamed over it, with the permissions `mode`, replacing
// an entry that is there. The error is the system's text for the failed step.
Result<void, std::string> write_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

}  // namespace corvane::desktop_entry
