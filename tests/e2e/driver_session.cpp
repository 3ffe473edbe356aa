/*
 * Sets up a host and a guest driver in one accepted session and reads the session events they
 * print. The constructor returns when both sides have reported the start, but the channels may
 * open later, which is what wait_for_open_channels is for. Session events arrive nested under
 * "session", and session_event unwraps them, so matches such as text_is see the inner object.
 */
#include "driver_session.hpp"

#include <fstream>

#include "core/uuid.hpp"
#include "settings/settings_store.hpp"

namespace corvane::testing {

namespace {

// A folder of its own device, as a second installation would have.
void seed_device(const std::filesystem::path& data) {
    Settings settings;
    settings["deviceId"] = Uuid::random().to_string();
    std::filesystem::create_directories(data / "Corvane");
    std::ofstream(data / "Corvane" / "settings.json") << Json(settings).dump();
}

}  // namespace

DriverSession::DriverSession(const Json& permissions, const std::vector<std::string>& arguments) {
    seed_device(host_data_.path());
    seed_device(guest_data_.path());
    host_.emplace(host_data_.path(), "Recepção", service_.url(), arguments);
    guest_.emplace(guest_data_.path(), "Suporte", service_.url(), arguments);
    // Read in this order because a HostPresence line passed over while waiting for the access code
    // would not be returned by the next wait.
    const std::string code = host_->wait_for("AccessCodeChanged").value("code", "");
    const std::string support_id =
        host_->wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }).value("code", "");
    guest_->send({{"command", "connect"}, {"code", support_id}, {"accessCode", code}});
    Json request = host_->wait_for("IncomingRequest");
    host_->send({{"command", "decide"}, {"requestId", request["requestId"]}, {"accept", true}, {"permissions", permissions}});
    host_->wait_for("SessionStarted");
    guest_->wait_for("SessionStarted");
}

void DriverSession::wait_for_open_channels() {
    // This notice depends on the host's control state having arrived, so it serves as the sign
    // that the channel works. With control granted, the wait would run out after 20 s and fail.
    session_event(*guest_, "Notice", text_is("A pessoa atendida não autorizou teclado e mouse nesta sessão."),
                  std::chrono::seconds(20));
}

Json session_event(DriverProcess& driver, const std::string& kind, const std::function<bool(const Json&)>& match,
                   std::chrono::milliseconds limit) {
    Json line = driver.wait_for(
        "Session",
        [&](const Json& l) {
            const Json& event = l["session"];
            return event.value("kind", "") == kind && (!match || match(event));
        },
        limit);
    return line.value("session", Json::object());
}

std::function<bool(const Json&)> text_is(const std::string& text) {
    // The text is captured by copy, so the match stays valid after the caller's string is gone.
    return [text](const Json& event) { return event.value("text", "") == text; };
}

}  // namespace corvane::testing
