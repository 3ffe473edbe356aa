#pragma once
// The guest's way from a support ID to a running connect attempt: the ID check that opens the
// access-code dialog, and the last checks before the attempt starts.

#include <optional>
#include <string>
#include <string_view>

#include "app/client_app.hpp"

namespace corvane::app {

// The first nine ASCII digits of `text` (fewer when it has fewer).
std::string first_nine_digits(std::string_view text);

// Nine digits: opens the AccessCode dialog for them (dropping any other dialog); otherwise the
// nine-digit message.
void open_access_code_dialog(ClientApp& app, std::string_view id_text);

// The checks in order (nine digits, not this computer, no open session, a manager password of 12 to
// 128 characters); then the previous attempt is cancelled and a new one starts through the engine.
void connect_to_device(ClientApp& app, std::string_view id_text, std::optional<std::string> manager_password,
                       std::optional<std::string> access_code);

// Fires the pending attempt's cancel signal, if one is held.
void cancel_pending_connect(ClientApp& app);

}  // namespace corvane::app
