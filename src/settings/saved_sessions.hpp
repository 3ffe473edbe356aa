#pragma once
// The recent outgoing connections under "savedSessions": newest first, at most six.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.hpp"
#include "settings/settings_store.hpp"

namespace corvane {

inline constexpr std::string_view saved_sessions_key = "savedSessions";
inline constexpr std::size_t SAVED_SESSIONS_MAX = 6;
inline constexpr std::size_t SAVED_SESSION_NAME_MAX_CHARS = 80;

struct SavedSession {
    std::string code;                      // the dialled support ID: nine ASCII digits
    std::optional<std::string> device_id;  // lower-case hyphenated UUID text
    std::string name;
    std::uint64_t last_used = 0;  // Unix milliseconds; 0 when unknown

    friend bool operator==(const SavedSession&, const SavedSession&) = default;
};

// The stored list: malformed elements and entries whose code is not nine digits are skipped,
// the rest kept in order, at most six.
std::vector<SavedSession> read_saved_sessions(const Settings& settings);

// Stores the first six entries, replacing the list. Does not save.
void write_saved_sessions(Settings& settings, std::span<const SavedSession> sessions);

// The first `max_chars` characters of valid UTF-8 text.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

// Blocking: puts the connection first in the list (merging the entries of the same code or device)
// and saves. Failures are ignored.
void remember_saved_session(std::string code, std::string name, std::optional<Uuid> device_id);

}  // namespace corvane
