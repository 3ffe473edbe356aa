#pragma once
// What every result of the file-name cleaning must be: a bare, usable file name.

#include <string>

#include "core/utf8.hpp"
#include "transport/peer_checks.hpp"

namespace corvane::fuzzing {

inline bool is_usable_file_name(const std::string& name) {
    if (name.empty() || name.size() > FILE_NAME_MAX_BYTES || !is_valid_utf8(name)) return false;
    if (utf8_length(name) > FILE_NAME_MAX_CHARS) return false;
    if (name.find_first_not_of('.') == std::string::npos) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return name.find_first_of("\"*:<>?|") == std::string::npos;
}

}  // namespace corvane::fuzzing
