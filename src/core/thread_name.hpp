#pragma once
// Thread names: the OS keeps 15 bytes on Linux, the logs keep the whole name.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/unique_task.hpp"

namespace corvane {

// Names the calling thread: the full name for current_thread_name(), a prefix of at most 15 bytes
// (cut on a UTF-8 character boundary) for the OS.
void set_current_thread_name(std::string_view name);

// The full name given to this thread, or "" when it was never named.
const std::string& current_thread_name();

// The name the OS gets for `name`.
std::string os_thread_name(std::string_view name);

// Starts a detached thread named `name` running `body`; the failure is the system's text for a
// thread that could not be created.
Result<void, std::string> start_detached_thread(std::string name, UniqueTask body);

}  // namespace corvane
