/*
 * Formats byte counts for display and chooses a path for a download where nothing exists yet. The
 * search tries the plain name, then numbered variants, then a name with a random UUID. It only
 * looks at the disk and creates nothing, so the path is as fresh as its last check.
 */
#include "app/session/received_files.hpp"

#include <charconv>
#include <system_error>

#include "app/text_rules.hpp"
#include "core/uuid.hpp"

namespace corvane::app {

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib * kib;
constexpr int last_number = 999;

bool taken(const std::filesystem::path& path) {
    // Only not_found counts as free, so a query that fails for another reason reads as taken; the
    // error code keeps it from throwing.
    std::error_code error;
    // A dangling symbolic link is taken too: writing there would follow it.
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string file_size_text(std::uint64_t bytes) {
    if (bytes >= mib) {
        // to_chars: a point whatever the locale (GTK sets the user's).
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1024.0 / 1024.0,
                                       std::chars_format::fixed, 1);
        return std::string(text, end.ptr) + " MB";
    }
    // Adding 1023 before dividing rounds up: 1 byte gives 1 KB, 1025 bytes give 2 KB.
    return std::to_string((bytes + kib - 1) / kib) + " KB";
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view name) {
    const std::filesystem::path candidate = folder / std::filesystem::path(std::string(name));
    if (!taken(candidate)) return candidate;

    const std::filesystem::path file{std::string(name)};
    std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    if (stem.empty()) stem = "arquivo";
    const std::string_view pattern = extension.empty() ? "{} ({})" : "{} ({}).{}";
    // extension() keeps its dot and the pattern brings its own: "foto.png" becomes "foto (2).png".
    const std::string bare_extension = extension.empty() ? std::string() : extension.substr(1);
    for (int n = 2; n <= last_number; ++n) {
        const auto numbered = folder / fill_placeholder(pattern, stem, std::to_string(n), bare_extension);
        if (!taken(numbered)) return numbered;
    }
    return folder / fill_placeholder("{}-{}", stem, Uuid::random().to_string());
}

}  // namespace corvane::app
