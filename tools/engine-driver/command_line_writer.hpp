#pragma once
// What the interface asks of the engine, written as the driver's input lines (README.md), so that a
// scripted engine can log every command in the form a person would type it.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/uuid.hpp"
#include "engine/host_command.hpp"
#include "engine/session_command.hpp"

namespace corvane::engine_driver {

Json host_command_line(const HostCommand& command);
Json connect_line(const std::string& code, const std::optional<std::string>& access_code,
                  const std::optional<std::string>& manager_password);
Json cancel_line();
Json probe_line(const std::string& code, const std::optional<Uuid>& device_id);
Json session_command_line(const SessionCommand& command);
Json choose_file_to_send_line();
Json choose_save_path_line(const std::string& transfer_id, const std::string& suggested_name);

}  // namespace corvane::engine_driver
