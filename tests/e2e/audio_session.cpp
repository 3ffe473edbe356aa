/*
 * Brings two engine drivers into an accepted audio session and gives tests the means to wait for
 * its events and measure its sound. The constructor walks the handshake by reading each driver's
 * lines in turn: access code and support id from the host, connect from the guest, consent from
 * the host, then the audio state of both. Waiting consumes lines, so the order of the waits
 * matters, and lines passed over can be found only in the driver's history, which the destructor
 * and the notice counter search. Sound is judged apart from events, by recording from a PulseAudio
 * server.
 */
#include "audio_session.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "settings/settings_store.hpp"
#include "support/file_text.hpp"
#include "support/sound_probe.hpp"

namespace corvane::testing {

namespace {

// Must run before the driver starts. The temporary stream closes at the end of its statement, so
// the file is complete by then.
void seed_settings(const std::filesystem::path& data) {
    Settings settings;
    settings["deviceId"] = Uuid::random().to_string();
    std::filesystem::create_directories(data / "Corvane");
    std::ofstream(data / "Corvane" / "settings.json") << Json(settings).dump();
}

// The object check comes first because value() throws on anything else, such as the discarded
// value a malformed line parses to.
bool is_session_line(const Json& line, const std::string& kind) {
    return line.is_object() && line.value("event", "") == "Session" && line.contains("session") &&
           line["session"].value("kind", "") == kind;
}

}  // namespace

AudioSessionPair::AudioSessionPair(bool host_sound, bool guest_sound) {
    if (host_sound) host_pulse_ = std::make_unique<PulseDaemon>();
    if (guest_sound) guest_pulse_ = std::make_unique<PulseDaemon>();
    // A side without sound still gets PULSE_SERVER, since a PulseAudio client without it would
    // look for the machine's default server.
    const std::string nobody = absent_pulse_server(no_server_dir_.path());
    seed_settings(host_dir_.path());
    seed_settings(guest_dir_.path());
    const std::vector<std::string> loopback_ice{"--ice-address", "127.0.0.1"};
    host_.emplace(host_dir_.path(), "Recepção", service_.url(), loopback_ice,
                  std::vector<std::string>{"PULSE_SERVER=" + (host_sound ? host_pulse_->server() : nobody)});
    guest_.emplace(guest_dir_.path(), "Suporte", service_.url(), loopback_ice,
                   std::vector<std::string>{"PULSE_SERVER=" + (guest_sound ? guest_pulse_->server() : nobody)});

    const std::string access_code = host_->wait_for("AccessCodeChanged").value("code", "");
    const std::string support_id =
        host_->wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }).value("code", "");
    guest_->send({{"command", "connect"}, {"code", support_id}, {"accessCode", access_code}});
    Json request = host_->wait_for("IncomingRequest");
    Json audio_only = {{"control", false}, {"audio", true}, {"clipboard", false}, {"files", false}};
    host_->send({{"command", "decide"}, {"requestId", request["requestId"]}, {"accept", true}, {"permissions", audio_only}});
    host_->wait_for("SessionStarted");
    guest_->wait_for("SessionStarted");
    // The guest starts its audio before its offer, the host when it answers.
    for (DriverProcess* side : {&*guest_, &*host_})
        wait_session(*side, "AudioState", [](const Json& s) { return s.value("available", false); });
}

AudioSessionPair::~AudioSessionPair() {
    auto ended = [](const DriverProcess& side) {
        const auto& lines = side.history();
        return std::any_of(lines.begin(), lines.end(),
                           [](const Json& l) { return l.value("event", "") == "SessionEnded"; });
    };
    // Only lines already read count here. A test that has read the guest's end leaves nothing to
    // do.
    if (!guest_ || !host_ || ended(*guest_)) return;
    guest_->send({{"command", "endSession"}});
    guest_->wait_for("SessionEnded");
    // Skipped when the test has already read the host's end, as waiting for a second one would
    // fail the test.
    if (!ended(*host_)) host_->wait_for("SessionEnded");
}

std::string AudioSessionPair::host_log() const { return file_text(host_dir_.path() / "Corvane" / "corvane.log"); }
std::string AudioSessionPair::guest_log() const { return file_text(guest_dir_.path() / "Corvane" / "corvane.log"); }

Json AudioSessionPair::wait_session(DriverProcess& side, const std::string& kind,
                                    const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit) {
    Json line = side.wait_for(
        "Session", [&](const Json& l) { return is_session_line(l, kind) && (!match || match(l["session"])); }, limit);
    // After a time-out wait_for returns an empty object, so the caller gets an empty object too.
    return line.contains("session") ? line["session"] : Json::object();
}

std::size_t AudioSessionPair::count_notices(const DriverProcess& side, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : side.history())
        if (is_session_line(line, "Notice") && line["session"].value("text", "") == text) ++n;
    return n;
}

bool wait_for_level(const std::string& server, const std::string& source, bool sound, double level,
                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto piece = record_sound(server, source, 0.1);
        // An empty recording ends the wait at once instead of using up the limit.
        if (piece.empty()) return false;
        // With level 0.01, a piece at 0.02 ends a wait for sound, while a wait for silence goes on
        // to the next piece.
        if ((rms_level(piece) > level) == sound) return true;
    }
    return false;
}

}  // namespace corvane::testing
