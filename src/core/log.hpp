#pragma once
#include <string_view>

namespace corvane {

// Appends "<seconds since epoch> <message>\n" to corvane.log in app_data_folder(), rotating a log
// over 1 MiB to corvane.old.log first. Thread-safe; never fails and never reports.
void append_log_line(std::string_view message);

}  // namespace corvane
