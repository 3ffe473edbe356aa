#pragma once
// Putting a copy of the program in its install folder.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace corvane {

// Copies `source` to `target` so that `target` is never an incomplete file: the copy is written beside
// it, synced and then renamed over it, executable by everyone and writable by the owner. A file that
// was at `target` is kept as `backup`, replacing an older backup (that part may fail unnoticed). A
// symbolic link at `target` is replaced, never written through. When the copy fails, `target` and
// `backup` stay as they were and the error is the system's text for the failed step.
Result<void, std::string> install_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                       const std::filesystem::path& backup);

}  // namespace corvane
