#pragma once
// The devices this user reached before, as the settings keep them: the view their lists are drawn in,
// and what the lists' actions and the rename dialog change.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

// Switches the device view; the settings are written only when it changes.
void set_device_view(ClientApp& app, DeviceView view);

// Gives every saved session with `code` the name typed (trimmed, at most 80 characters).
inline constexpr std::size_t max_device_name_chars = 80;
void save_device_rename(ClientApp& app, const std::string& code, std::string_view typed_name);

// Drops every saved session with `code`.
void remove_saved_device(ClientApp& app, const std::string& code);

}  // namespace corvane::app
