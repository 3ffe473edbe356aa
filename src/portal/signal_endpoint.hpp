#pragma once
// The start-up question to the portal: which signalling endpoint should this installation use?

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// GET "/cluster?deviceId=" with the device UUID text percent-encoded, no authorisation, read as
// {"signal": string}. The value when it begins with "wss://" or "ws://"; none on any failure.
std::optional<std::string> lookup_signal_endpoint(std::string_view device_id);

}  // namespace corvane
