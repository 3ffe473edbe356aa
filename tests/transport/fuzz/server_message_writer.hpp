#pragma once
// Writes a ServerMessage the way the service does, so that the fuzz target can check that what the
// reader accepts reads back to the same value.

#include <string>

#include "transport/signal_messages.hpp"

namespace corvane::fuzzing {

std::string write_server_message(const ServerMessage& message);

}  // namespace corvane::fuzzing
