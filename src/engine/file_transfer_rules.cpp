#include "engine/file_transfer_rules.hpp"

#include <algorithm>

#include "engine/session_rules.hpp"

namespace corvane {

std::string announced_file_name(const std::filesystem::path& path) {
    // The bytes of a Linux file name need not be UTF-8; the cleaning replaces what is not.
    return sanitize_file_name(path.filename().native());
}

std::filesystem::path part_file_path(const std::filesystem::path& destination) {
    std::filesystem::path part = destination;
    part += ".";
    part += PART_FILE_SUFFIX;
    return part;
}

std::uint64_t transfer_percent(std::uint64_t done, std::uint64_t size) {
    return std::min<std::uint64_t>(100, done * 100 / std::max<std::uint64_t>(size, 1));
}

std::string progress_text(std::uint64_t percent, std::string_view name) {
    return fill(fill(transfer_text::progress, std::to_string(percent)), name);
}

}  // namespace corvane
