#pragma once
// The device UUID that identifies this installation (one per edition) to the services.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/uuid.hpp"
#include "settings/settings_store.hpp"

namespace corvane {

inline constexpr std::string_view device_id_key = "deviceId";
inline constexpr std::string_view quick_device_id_key = "quickDeviceId";

// The stable UUID derived from the machine identifier (the text of /etc/machine-id, trimmed and
// lower-cased, at least 16 bytes), or none.
std::optional<Uuid> machine_device_uuid(const std::filesystem::path& machine_id_file = "/etc/machine-id");

// What ensure_device_id needs to know about the running program.
struct DeviceIdSource {
    bool quick_edition = false;
    // False only when the running executable is the installed copy.
    bool running_outside_install = true;
    // The stable UUID derived from the machine identifier, when there is one.
    std::function<std::optional<Uuid>()> machine_uuid = [] { return machine_device_uuid(); };
};

// The UUID stored for the running edition. When none is stored (or the stored value is not a UUID
// text) a new one is created, stored and saved; `settings` then holds what was saved. A failed save
// is ignored: the new UUID serves this run.
Uuid ensure_device_id(Settings& settings, const DeviceIdSource& source);

}  // namespace corvane
