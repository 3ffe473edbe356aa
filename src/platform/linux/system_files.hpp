#pragma once
// Reading the system's own files (/proc, /sys, /etc) under a root folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::linux_files {

// `absolute` (such as "/proc/meminfo") under `root`.
std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute);

// The whole file; none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The file's first line without its line feed; none when it cannot be read.
std::optional<std::string> read_line(const std::filesystem::path& path);

std::vector<std::string_view> split_lines(std::string_view text);

// "key<separator>value" lines: the value of the first line whose key, trimmed of spaces and tabs,
// is `key`, trimmed the same way.
std::optional<std::string> field_value(std::string_view text, std::string_view key, char separator);

}  // namespace corvane::linux_files
