/*
 * Writes an EngineEvent as a flat JSON object whose "event" member names the variant. event_line()
 * visits the event and fills one shared object; a Session event gets a nested object from
 * session_json(), marked by "kind". The names and member keys are a contract with
 * event_line_reader.cpp, which looks them up in its tables, so a change on one side needs the same
 * change on the other. Identifiers are written as text and unset optional values are left out. No
 * state is kept between calls.
 */
#include "event_lines.hpp"

namespace corvane::engine_driver {

namespace {

// All four flags are written, false ones included. The reader would take a missing flag as false,
// but a person reading the output sees the full set.
Json permissions_json(const Permissions& p) {
    return Json{{"control", p.control}, {"audio", p.audio}, {"clipboard", p.clipboard}, {"files", p.files}};
}

// The text must be one of the reader's level_names, or the line can't be read back. The copy to
// std::string gives the JSON object its own text.
std::string level_name(NoticeLevel level) { return std::string(notice_level_name(level)); }

// Leaves the member out when there is no value, which the reader's optional_text turns back into
// an unset one. So a HostPresence without a code is just {"event":"HostPresence"}.
template <class T>
void put_optional(Json& out, const char* name, const std::optional<T>& value) {
    if (value) out[name] = *value;
}

Json session_json(const SessionEvent& event) {
    using S = SessionEvent;
    // The lambda is instantiated once per alternative and the branches for other types are
    // dropped, so e.size is compiled only where the field exists. A new alternative needs its own
    // branch, because each branch provides its own return value.
    return std::visit(
        [](const auto& e) -> Json {
            using E = std::decay_t<decltype(e)>;
            // A braced list whose elements are pairs starting with a string becomes a JSON object,
            // here {"kind":"ConnectionText","text":...}.
            if constexpr (std::is_same_v<E, S::ConnectionText>) return {{"kind", "ConnectionText"}, {"text", e.text}};
            if constexpr (std::is_same_v<E, S::Notice>)
                return {{"kind", "Notice"}, {"text", e.text}, {"level", level_name(e.level)}};
            if constexpr (std::is_same_v<E, S::ControlStatus>)
                return {{"kind", "ControlStatus"}, {"label", e.label}, {"active", e.active}, {"available", e.available}};
            if constexpr (std::is_same_v<E, S::ChatReceived>) return {{"kind", "ChatReceived"}, {"text", e.text}};
            if constexpr (std::is_same_v<E, S::ClipboardOffered>) return {{"kind", "ClipboardOffered"}, {"text", e.text}};
            if constexpr (std::is_same_v<E, S::FileOffered>)
                return {{"kind", "FileOffered"}, {"id", e.id}, {"name", e.name}, {"size", e.size}};
            if constexpr (std::is_same_v<E, S::DetailText>) return {{"kind", "DetailText"}, {"text", e.text}};
            if constexpr (std::is_same_v<E, S::ScreenInfo>)
                return {{"kind", "ScreenInfo"}, {"index", e.index}, {"count", e.count}};
            if constexpr (std::is_same_v<E, S::ScreenStatus>)
                return {{"kind", "ScreenStatus"}, {"text", e.text}, {"live", e.live}};
            // Even a single pair in double braces gives an object, {"kind":"RemoteVideoStarted"},
            // and not an array.
            if constexpr (std::is_same_v<E, S::RemoteVideoStarted>) return {{"kind", "RemoteVideoStarted"}};
            if constexpr (std::is_same_v<E, S::AudioState>)
                return {{"kind", "AudioState"},
                        {"available", e.available},
                        {"microphone", e.microphone},
                        {"speaker", e.speaker}};
        },
        event.value);
}

}  // namespace

Json event_line(const EngineEvent& event) {
    using E = EngineEvent;
    // Starts as an object and not as null, so the result is an object whichever branch runs.
    Json out = Json::object();
    // The branches write into out by reference and return nothing. A new event type needs a branch
    // here: without one the code still compiles, but the line comes out as {} with no "event"
    // name.
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::HostPresence>) {
                out["event"] = "HostPresence";
                put_optional(out, "code", e.code);
            } else if constexpr (std::is_same_v<T, E::AccessCodeChanged>) {
                out["event"] = "AccessCodeChanged";
                out["code"] = e.code;
            } else if constexpr (std::is_same_v<T, E::PortalMessage>) {
                out["event"] = "PortalMessage";
                out["from"] = e.from;
                out["body"] = e.body;
            } else if constexpr (std::is_same_v<T, E::Notice>) {
                out["event"] = "Notice";
                out["text"] = e.text;
                out["level"] = level_name(e.level);
            } else if constexpr (std::is_same_v<T, E::IncomingRequest>) {
                out["event"] = "IncomingRequest";
                out["peerLabel"] = e.peer_label;
                out["requestId"] = e.request_id.to_string();
            } else if constexpr (std::is_same_v<T, E::GuestStatus>) {
                out["event"] = "GuestStatus";
                out["text"] = e.text;
                out["level"] = level_name(e.level);
            } else if constexpr (std::is_same_v<T, E::GuestFinished>) {
                out["event"] = "GuestFinished";
            } else if constexpr (std::is_same_v<T, E::SessionStarted>) {
                // The command sender and the picture slot in the start are live handles with no
                // text form, so only the plain fields are written.
                const SessionStart& s = e.start;
                out["event"] = "SessionStarted";
                out["sessionCode"] = s.session_code;
                out["peerName"] = s.peer_name;
                out["verificationCode"] = s.verification_code;
                out["sessionId"] = s.session_id.to_string();
                out["permissions"] = permissions_json(s.permissions);
                // The two words must match role_names in the reader.
                out["role"] = s.role == SessionRole::Host ? "Host" : "Guest";
                out["unattended"] = s.unattended;
            } else if constexpr (std::is_same_v<T, E::Session>) {
                out["event"] = "Session";
                // The session id stays in the outer object, beside the nested event, and that is
                // where the reader looks for it.
                out["sessionId"] = e.session_id.to_string();
                out["session"] = session_json(e.event);
            } else if constexpr (std::is_same_v<T, E::SessionEnded>) {
                out["event"] = "SessionEnded";
                out["reason"] = e.reason;
                out["sessionId"] = e.session_id.to_string();
            } else if constexpr (std::is_same_v<T, E::DeviceStatus>) {
                out["event"] = "DeviceStatus";
                out["code"] = e.code;
                // Only the code, online and finished are certain to appear in this line; the
                // reported code and the name may be missing.
                put_optional(out, "reportedCode", e.reported_code);
                put_optional(out, "name", e.name);
                out["online"] = e.online;
                out["finished"] = e.finished;
            } else if constexpr (std::is_same_v<T, E::FileToSendChosen>) {
                out["event"] = "FileToSendChosen";
                out["path"] = e.path.string();
                out["sessionId"] = e.session_id.to_string();
            } else if constexpr (std::is_same_v<T, E::EnrollResult>) {
                out["event"] = "EnrollResult";
                out["message"] = e.message;
                put_optional(out, "agentToken", e.agent_token);
                out["ok"] = e.ok;
            } else if constexpr (std::is_same_v<T, E::SaveTargetChosen>) {
                out["event"] = "SaveTargetChosen";
                out["id"] = e.id;
                // No path means that no target was chosen, so the member is left out. An empty
                // path that is set would still be written, as "".
                if (e.path) out["path"] = e.path->string();
                out["sessionId"] = e.session_id.to_string();
            }
        },
        event.value);
    return out;
}

}  // namespace corvane::engine_driver
