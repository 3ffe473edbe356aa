#pragma once
// settings.json: the one JSON object that holds every persistent setting of the program.
//
// Nobody owns or caches the settings: whoever needs them loads the file, reads or edits members and
// saves the whole object. Every load-modify-save goes through update_settings(), which holds an
// exclusive lock on settings.json.lock for the whole cycle, so that the two editions and the
// threads of one process never lose each other's changes.

#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane {

// The members of settings.json by key, in byte order of the keys.
using Settings = Json::object_t;

// The folder of settings.json (the program's application-data folder) and the file itself.
std::filesystem::path settings_folder();
std::filesystem::path settings_path();

// Reads settings.json. Never fails: a missing, unreadable, malformed, too deeply nested or
// non-object file reads as empty settings. A portal token still stored in clear text is
// protected and written back on the way.
Settings load_settings();

// Writes the whole map through settings.json.tmp (flushed to disk, then renamed over
// settings.json). A settings.json that cannot be read is first moved aside as
// settings.json.bad-<seconds since the epoch>, so that its content is never lost.
// The error is a text for the user.
Result<void, std::string> save_settings(const Settings& settings);

// Loads, applies `edit` and saves, all under the settings lock. Returns what was saved.
// `edit` must not call update_settings itself.
Result<Settings, std::string> update_settings(const std::function<void(Settings&)>& edit);

}  // namespace corvane
