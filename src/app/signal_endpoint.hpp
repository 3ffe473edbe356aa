#pragma once
// The start-up lookup of the signalling endpoint: the portal tells each device which signalling
// service to use, and the answer goes into CORVNE_SIGNAL_URL for the rest of the process.

#include "settings/device_id.hpp"

namespace corvane::app {

inline constexpr const char* signal_url_variable = "CORVNE_SIGNAL_URL";

// True when CORVNE_SIGNAL_URL is unset or not valid UTF-8: any valid text, even an empty one, is
// left alone.
bool signal_endpoint_lookup_due();

// When due: loads the settings and this edition's device UUID (created and saved when missing), asks
// the portal (GET /cluster, portal/signal_endpoint.hpp) and puts a "signal" that begins with "wss://"
// or "ws://" into CORVNE_SIGNAL_URL. Every failure is ignored and leaves the environment as it was.
void discover_signal_endpoint(const DeviceIdSource& id_source);

}  // namespace corvane::app
