/*
 * Fills the signalling URL variable from the portal's answer; valid text already there skips the
 * settings, the device ID and the lookup alike.
 */
#include "app/signal_endpoint.hpp"

#include <cstdlib>

#include "core/utf8.hpp"
#include "portal/signal_endpoint.hpp"

namespace corvane::app {

bool signal_endpoint_lookup_due() {
    const char* value = std::getenv(signal_url_variable);
    return value == nullptr || !is_valid_utf8(value);
}

// Call it before other threads use the environment: setenv is not thread-safe against a concurrent
// getenv.
void discover_signal_endpoint(const DeviceIdSource& id_source) {
    if (!signal_endpoint_lookup_due()) return;
    Settings settings = load_settings();
    const Uuid device_id = ensure_device_id(settings, id_source);
    const auto signal = lookup_signal_endpoint(device_id.to_string());
    // A value holding NUL cannot live in the environment.
    if (!signal || signal->find('\0') != std::string::npos) return;
    ::setenv(signal_url_variable, signal->c_str(), 1);
}

}  // namespace corvane::app
