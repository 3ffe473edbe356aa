#pragma once
// The application's one status line, and the notices shaped like it.

#include <string>

#include "core/clock.hpp"
#include "engine/engine_events.hpp"

namespace corvane::app {

// A sentence with its level and the instant it was written. Setting one always replaces the whole
// value; messages below Error expire (the frame update removes them).
struct StatusMessage {
    std::string text;
    NoticeLevel level = NoticeLevel::Info;
    Instant set_at{};
};

// An error of the host task shown on the host card while no support ID is known.
struct HostError {
    std::string text;
    NoticeLevel level = NoticeLevel::Error;
};

}  // namespace corvane::app
