#pragma once
#include <filesystem>

namespace corvane {

// The program's folder for settings.json and the log: $APPDATA/Corvane when APPDATA is set, else
// $XDG_CONFIG_HOME/Corvane, else ~/.config/Corvane. Worked out anew on every call.
std::filesystem::path app_data_folder();

}  // namespace corvane
