/*
 * Reads a file in one go by streaming its buffer into a string.
 */
#include "support/file_text.hpp"

#include <fstream>
#include <sstream>

namespace corvane::testing {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace corvane::testing
