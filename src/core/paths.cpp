/*
 * Picks the program's data folder from the first usable environment variable, without creating it.
 */
#include "core/paths.hpp"

#include <cstdlib>

namespace corvane {

namespace {
// A variable set to empty text counts as unset, so the next candidate is tried.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}
}  // namespace

std::filesystem::path app_data_folder() {
    if (const char* appdata = non_empty_env("APPDATA")) return std::filesystem::path(appdata) / "Corvane";
    if (const char* config = non_empty_env("XDG_CONFIG_HOME")) return std::filesystem::path(config) / "Corvane";
    if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".config" / "Corvane";
    // Relative to the working directory.
    return std::filesystem::path(".") / "Corvane";
}

}  // namespace corvane
