#include "event_line_reader.hpp"

#include <array>
#include <optional>
#include <string>

#include "core/json_field_reader.hpp"

namespace corvane::engine_driver {

namespace {

using FieldReader = JsonFieldReader;

// The position is cast straight to NoticeLevel, so the order must follow that enumeration: "Error"
// is position 2 and becomes the enumerator with value 2.
constexpr std::array<std::string_view, 3> level_names{"Info", "Success", "Error"};
constexpr std::array<std::string_view, 2> role_names{"Host", "Guest"};
// Positions are the case labels in session_event: "FileOffered" is 5 and lands in case 5. Insert a
// name in the middle and the labels after it must move too.
constexpr std::array<std::string_view, 11> session_kinds{
    "ConnectionText", "Notice",       "ControlStatus", "ChatReceived",       "ClipboardOffered", "FileOffered",
    "DetailText",     "ScreenInfo",   "ScreenStatus",  "RemoteVideoStarted", "AudioState"};
// Positions are the case labels in event(): "SessionEnded" is 9. The last name, at 13, is handled
// by the default case.
constexpr std::array<std::string_view, 14> event_names{
    "HostPresence",   "AccessCodeChanged", "PortalMessage", "Notice",       "IncomingRequest",
    "GuestStatus",    "GuestFinished",     "SessionStarted", "Session",     "SessionEnded",
    "DeviceStatus",   "FileToSendChosen",  "EnrollResult",  "SaveTargetChosen"};

NoticeLevel level(FieldReader& r) { return static_cast<NoticeLevel>(r.name_of("level", level_names)); }

// A missing object leaves the Permissions as default-constructed, without an error. An object of
// the wrong type is an error.
Permissions permissions(FieldReader& r) {
    Permissions p;
    const JsonNode* node = r.node("permissions");
    if (node == nullptr) return p;
    if (!node->is_object()) {
        r.reject("membro \"permissions\": não é objeto");
        return p;
    }
    const JsonObjectReader members(*node);
    // A missing flag counts as false. A flag of the wrong type also returns false, but its error
    // is recorded, so the line as a whole is refused.
    const auto flag = [&](std::string_view name) {
        auto value = members.bool_or_default(name, false);
        if (value) return *value;
        r.reject(value.take_error());
        return false;
    };
    p.control = flag("control");
    p.audio = flag("audio");
    p.clipboard = flag("clipboard");
    p.files = flag("files");
    return p;
}

// The values stand in braces, which C++ evaluates from left to right, so the members are read in
// the order written. The order must also match the fields of the variant, since they are filled by
// position.
SessionEvent session_event(FieldReader& r) {
    using S = SessionEvent;
    switch (r.name_of("kind", session_kinds)) {
        case 0: return S::ConnectionText{r.text("text")};
        case 1: return S::Notice{r.text("text"), level(r)};
        case 2: return S::ControlStatus{r.text("label"), r.boolean("active"), r.boolean("available")};
        case 3: return S::ChatReceived{r.text("text")};
        case 4: return S::ClipboardOffered{r.text("text")};
        case 5: return S::FileOffered{r.text("id"), r.text("name"), r.u64("size")};
        case 6: return S::DetailText{r.text("text")};
        case 7: return S::ScreenInfo{r.u32("index"), r.u32("count")};
        case 8: return S::ScreenStatus{r.text("text"), r.boolean("live")};
        case 9: return S::RemoteVideoStarted{};
        default: return S::AudioState{r.boolean("available"), r.boolean("microphone"), r.boolean("speaker")};
    }
}

EngineEvent event(FieldReader& r) {
    using E = EngineEvent;
    switch (r.name_of("event", event_names)) {
        case 0: return E::HostPresence{r.optional_text("code")};
        case 1: return E::AccessCodeChanged{r.text("code")};
        case 2: return E::PortalMessage{r.text("from"), r.text("body")};
        case 3: return E::Notice{r.text("text"), level(r)};
        case 4: return E::IncomingRequest{r.text("peerLabel"), r.uuid("requestId")};
        case 5: return E::GuestStatus{r.text("text"), level(r)};
        case 6: return E::GuestFinished{};
        case 7: {
            SessionStart start;
            start.session_code = r.text("sessionCode");
            start.peer_name = r.text("peerName");
            start.verification_code = r.text("verificationCode");
            start.session_id = r.uuid("sessionId");
            start.permissions = permissions(r);
            // Position 0 is "Host"; the other position gives Guest.
            start.role = r.name_of("role", role_names) == 0 ? SessionRole::Host : SessionRole::Guest;
            start.unattended = r.boolean("unattended");
            return E::SessionStarted{std::move(start)};
        }
        case 8: {
            const Uuid id = r.uuid("sessionId");
            const JsonNode* node = r.node("session");
            if (node == nullptr || !node->is_object()) {
                r.reject("membro \"session\": ausente ou não é objeto");
                return E::Session{SessionEvent(), id};
            }
            FieldReader inner(*node);
            SessionEvent session = session_event(inner);
            // The nested reader keeps its own errors, which would be lost without this step. The 0
            // is a dummy value: only success or failure matters.
            if (auto done = inner.finish(0); !done) r.reject(done.take_error());
            return E::Session{std::move(session), id};
        }
        case 9: return E::SessionEnded{r.text("reason"), r.uuid("sessionId")};
        case 10: {
            E::DeviceStatus status;
            status.code = r.text("code");
            status.reported_code = r.optional_text("reportedCode");
            status.name = r.optional_text("name");
            status.online = r.boolean("online");
            status.finished = r.boolean("finished");
            return status;
        }
        case 11: return E::FileToSendChosen{r.text("path"), r.uuid("sessionId")};
        case 12: return E::EnrollResult{r.text("message"), r.optional_text("agentToken"), r.boolean("ok")};
        default: {
            E::SaveTargetChosen chosen{r.text("id"), std::nullopt, r.uuid("sessionId")};
            // The path stays unset when the member is missing, so "no target chosen" survives the
            // round trip.
            if (auto path = r.optional_text("path")) chosen.path = *path;
            return chosen;
        }
    }
}

}  // namespace

// Text that is not a JSON object fails at once, before any member is looked at.
Result<EngineEvent, JsonError> read_event_line(std::string_view line) {
    auto node = parse_json_object(line);
    if (!node) return fail(node.take_error());
    FieldReader reader(*node);
    EngineEvent result = event(reader);
    return reader.finish(std::move(result));
}

}  // namespace corvane::engine_driver
