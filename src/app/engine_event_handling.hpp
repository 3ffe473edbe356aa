#pragma once
// How each EngineEvent and SessionEvent changes the interface state. Called by the frame update for
// every event, in posting order, before anything is drawn.

#include "app/client_app.hpp"
#include "engine/engine_events.hpp"

namespace corvane::app {

// A saved device's name is cut to this many code points when a probe fills it in.
inline constexpr std::size_t device_name_max_code_points = 80;

void apply_engine_event(ClientApp& app, EngineEvent event);

// `view` is the open session the event belongs to.
void apply_session_event(ClientApp& app, SessionView& view, SessionEvent event);

}  // namespace corvane::app
