#pragma once
#include <filesystem>
#include <string>

namespace corvane::testing {

// The whole content of a file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

}  // namespace corvane::testing
