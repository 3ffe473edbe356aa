#pragma once
// The driver's event lines read back into engine events, for programs that replay them (the
// application's scripted engine in its window tests).

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "engine/engine_events.hpp"

namespace corvane::engine_driver {

// One output line as event_line() writes it. A SessionStarted event comes back without its command
// sender and picture slot: the reader of the line supplies them.
Result<EngineEvent, JsonError> read_event_line(std::string_view line);

}  // namespace corvane::engine_driver
