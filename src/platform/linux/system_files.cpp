/*
 * Reads system files whole and cuts them into lines and "key: value" fields, with paths placed
 * under a chosen root. The line views point into the caller's text, which must outlive them.
 */
#include "platform/linux/system_files.hpp"

#include <fstream>
#include <iterator>

namespace corvane::linux_files {

namespace {

std::string_view trim_blanks(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
    // Joining an absolute path would discard the root, so the leading slash goes first: "/srv" and
    // "/proc/stat" give "/srv/proc/stat".
    return root / std::filesystem::path(absolute).relative_path();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads to the end of the stream, since /proc files report size 0.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::string> read_line(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    return text->substr(0, text->find('\n'));
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\n\nb\n" gives "a", "" and "b": inner blank lines stay, a final line feed adds none.
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> field_value(std::string_view text, std::string_view key, char separator) {
    for (const auto line : split_lines(text)) {
        const auto at = line.find(separator);
        // Only the first separator splits, so the value may contain more.
        if (at == std::string_view::npos || trim_blanks(line.substr(0, at)) != key) continue;
        return std::string(trim_blanks(line.substr(at + 1)));
    }
    return std::nullopt;
}

}  // namespace corvane::linux_files
