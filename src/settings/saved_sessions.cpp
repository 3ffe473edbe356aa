/*
 * Keeps a short most-recent-first list of connections inside the shared settings map. Reading is
 * tolerant: each stored element is checked on its own, so one bad element costs that element and
 * not the list. Remembering a connection runs inside update_settings, so the read, the merge with
 * earlier entries and the write happen as one step under the settings lock. Entries are matched by
 * code or by device, which lets a device whose code has changed keep its place and its name.
 */
#include "settings/saved_sessions.hpp"

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {

// Nine bytes in the range '0' to '9', so "123456789" passes while "123 456 789" or a shorter code
// does not. The plain comparison does not depend on the locale.
bool is_support_id(std::string_view code) {
    return code.size() == 9 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The code is required. The other members may be absent and then keep their defaults, but one that
// is present with the wrong type rejects the whole entry. A null deviceId counts as absent,
// matching what write_saved_sessions stores for an entry without a device.
std::optional<SavedSession> read_entry(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    SavedSession session;
    const auto code = item.find("code");
    if (code == item.end() || !code->is_string()) return std::nullopt;
    session.code = code->get<std::string>();
    if (const auto device = item.find("deviceId"); device != item.end() && !device->is_null()) {
        if (!device->is_string()) return std::nullopt;
        session.device_id = device->get<std::string>();
    }
    if (const auto name = item.find("name"); name != item.end()) {
        if (!name->is_string()) return std::nullopt;
        session.name = name->get<std::string>();
    }
    if (const auto last_used = item.find("lastUsed"); last_used != item.end()) {
        // A non-negative integer is accepted whether the JSON value holds it as unsigned or
        // signed; -1 or 1.5 rejects the entry.
        if (last_used->is_number_unsigned()) {
            session.last_used = last_used->get<std::uint64_t>();
        } else if (last_used->is_number_integer() && last_used->get<std::int64_t>() >= 0) {
            session.last_used = static_cast<std::uint64_t>(last_used->get<std::int64_t>());
        } else {
            return std::nullopt;
        }
    }
    return session;
}

std::uint64_t now_unix_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives 0, the value for an unknown time, instead of wrapping to a
    // huge unsigned number.
    return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

}  // namespace

std::vector<SavedSession> read_saved_sessions(const Settings& settings) {
    std::vector<SavedSession> sessions;
    const auto found = settings.find(saved_sessions_key);
    if (found == settings.end() || !found->second.is_array()) return sessions;
    for (const Json& item : found->second) {
        // The limit counts accepted entries, so skipped elements take no place: eight stored
        // elements with two malformed ones still give six sessions.
        if (sessions.size() == SAVED_SESSIONS_MAX) break;
        auto session = read_entry(item);
        if (session && is_support_id(session->code)) sessions.push_back(std::move(*session));
    }
    return sessions;
}

void write_saved_sessions(Settings& settings, std::span<const SavedSession> sessions) {
    Json list = Json::array();
    // first() requires a count no larger than the span, hence the minimum with the actual size.
    for (const auto& session : sessions.first(std::min(sessions.size(), SAVED_SESSIONS_MAX))) {
        list.push_back(Json::object({{"code", session.code},
                                     {"deviceId", session.device_id ? Json(*session.device_id) : Json(nullptr)},
                                     {"lastUsed", session.last_used},
                                     {"name", session.name}}));
    }
    settings[std::string(saved_sessions_key)] = std::move(list);
}

// For "aéb" and a limit of 2, the bytes are 61 C3 A9 62. A9 is skipped as a continuation byte, the
// limit is met at 62, and the three bytes of "aé" are returned.
std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Tested at the start of the next character, so the continuation bytes of the last kept
        // character stay with it and no sequence is split.
        if (count == max_chars) return std::string(text.substr(0, i));
        ++count;
    }
    return std::string(text);
}

void remember_saved_session(std::string code, std::string name, std::optional<Uuid> device_id) {
    // Stored entries hold the device as text, so the UUID is converted once for the comparisons
    // below. Without a device, entries match by code alone.
    const std::optional<std::string> device_text =
        device_id ? std::optional<std::string>(device_id->to_string()) : std::nullopt;
    (void)update_settings([&](Settings& settings) {
        std::vector<SavedSession> sessions = read_saved_sessions(settings);
        const auto matches = [&](const SavedSession& s) {
            return s.code == code || (device_text && s.device_id == device_text);
        };
        const auto previous_it = std::find_if(sessions.begin(), sessions.end(), matches);
        // A copy, because erasing below invalidates the iterator. With several matches this is the
        // first one, which is the newest.
        const std::optional<SavedSession> previous =
            previous_it == sessions.end() ? std::nullopt : std::optional<SavedSession>(*previous_it);
        // Two entries can match at once, one by code and another by device; both go, leaving the
        // new entry as their single successor.
        std::erase_if(sessions, matches);

        SavedSession entry;
        entry.code = code;
        // A call without a device keeps the device already known for this code.
        entry.device_id = device_text ? device_text : (previous ? previous->device_id : std::nullopt);
        // An earlier non-empty name wins over the one passed in, which is used, cut to length,
        // just when there is nothing to keep.
        entry.name = previous && !previous->name.empty() ? previous->name
                                                         : cut_to_chars(name, SAVED_SESSION_NAME_MAX_CHARS);
        entry.last_used = now_unix_millis();
        // A full list grows to seven here; write_saved_sessions then drops the last, oldest one.
        sessions.insert(sessions.begin(), std::move(entry));
        write_saved_sessions(settings, sessions);
    });
}

}  // namespace corvane
