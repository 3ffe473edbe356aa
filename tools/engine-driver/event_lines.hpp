#pragma once
#include "core/json.hpp"
#include "engine/engine_events.hpp"

namespace corvane::engine_driver {

// One engine event as the driver prints it: {"event": <variant name>, ...its fields}.
Json event_line(const EngineEvent& event);

}  // namespace corvane::engine_driver
