/*
 * Changes the saved devices through the settings: each action edits the stored settings and then
 * refreshes the application's copy, so that the lists drawn from it match.
 */
#include "app/saved_devices.hpp"

#include <vector>

#include "platform/unicode_text.hpp"

namespace corvane::app {

namespace {

constexpr std::string_view device_view_key = "deviceView";

// Loads the settings, rewrites their saved sessions with `edit`, saves them (a failure is dropped)
// and takes the edited list as the application's.
template <class Edit>
void rewrite_saved_sessions(ClientApp& app, Edit edit) {
    // May run twice, on different settings, so `edit` must work from the list it is given and keep
    // nothing between runs.
    auto change = [&](Settings& s) {
        auto sessions = read_saved_sessions(s);
        edit(sessions);
        write_saved_sessions(s, sessions);
    };
    if (auto saved = update_settings(change)) {
        app.settings = std::move(*saved);
    } else {
        // When saving fails, the edit is made on freshly loaded settings in memory, so the user
        // still sees it in this run.
        Settings edited = load_settings();
        change(edited);
        app.settings = std::move(edited);
    }
    app.saved_sessions = read_saved_sessions(app.settings);
}

}  // namespace

void set_device_view(ClientApp& app, DeviceView view) {
    if (view == app.device_view) return;
    // Set before saving, so the view switches even when the save fails.
    app.device_view = view;
    if (auto saved = update_settings([&](Settings& s) {
            s[std::string(device_view_key)] = std::string(view == DeviceView::List ? "list" : "cards");
        }))
        app.settings = std::move(*saved);
}

void save_device_rename(ClientApp& app, const std::string& code, std::string_view typed_name) {
    // Trimmed before it is cut, so leading spaces do not use up the 80 characters.
    const std::string name = first_chars(trim_white_space(typed_name), max_device_name_chars);
    rewrite_saved_sessions(app, [&](std::vector<SavedSession>& sessions) {
        for (auto& s : sessions) {
            if (s.code == code) s.name = name;
        }
    });
}

void remove_saved_device(ClientApp& app, const std::string& code) {
    rewrite_saved_sessions(app, [&](std::vector<SavedSession>& sessions) {
        std::erase_if(sessions, [&](const SavedSession& s) { return s.code == code; });
    });
}

}  // namespace corvane::app
