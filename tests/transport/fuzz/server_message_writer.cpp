/*
 * Turns a ServerMessage into one JSON object: a "type" tag picked by the active variant
 * alternative, followed by that alternative's members in the same object. A visitor with one
 * overload per alternative appends the members to a shared JsonWriter, which write_server_message
 * opens before the visit and closes after it.
 */
#include "server_message_writer.hpp"

#include "core/json_writer.hpp"

namespace corvane::fuzzing {

namespace {

// Indexed by the variant's index, so the order must match the order of alternatives in
// ServerMessage: index 0 writes "turn:credentials". An alternative inserted in the middle needs
// its tag at the same place, or the later ones get the wrong type.
constexpr const char* tags[] = {
    "turn:credentials", "host:ready",    "host:status", "request:incoming", "request:waiting", "request:accepted",
    "request:rejected", "session:ended", "signal",      "error",            "portal:message",  "device:enrolled",
};

// Holds a reference, so the writer must outlive the visitor. An overload writes members only,
// never the enclosing braces, and std::visit does not compile if an alternative has no matching
// overload.
struct Members {
    JsonWriter& out;

    template <class T>
    void optional(const char* name, const std::optional<T>& value) {
        // An absent value leaves its member out altogether instead of writing null, which keeps it
        // distinct from an empty string.
        if (value) out.member(name, *value);
    }

    void operator()(const ServerMessage::TurnCredentials& m) {
        out.key("iceServers").begin_array();
        // Each server becomes an object of its own, such as {"urls":["..."],"username":"..."}; the
        // begin and end calls must stay paired for the nesting to hold.
        for (const auto& server : m.ice_servers) {
            out.begin_object().key("urls").begin_array();
            for (const auto& url : server.urls) out.string(url);
            out.end_array();
            optional("username", server.username);
            optional("credential", server.credential);
            out.end_object();
        }
        out.end_array();
    }
    void operator()(const ServerMessage::HostReady& m) {
        out.member("code", m.code);
        optional("deviceId", m.device_id);
        out.member("deviceName", m.device_name);
    }
    void operator()(const ServerMessage::HostStatus& m) {
        out.member("code", m.code);
        optional("deviceId", m.device_id);
        // The device name is optional here, unlike in HostReady, where it is written in every
        // case.
        optional("deviceName", m.device_name);
        out.member("online", m.online);
    }
    void operator()(const ServerMessage::RequestIncoming& m) {
        out.member("requestId", m.request_id)
            .member("peerLabel", m.peer_label)
            .member("unattended", m.unattended)
            .member("managerPassword", m.manager_password)
            .member("accessCode", m.access_code);
    }
    void operator()(const ServerMessage::RequestWaiting& m) { out.member("requestId", m.request_id); }
    void operator()(const ServerMessage::RequestAccepted& m) {
        out.member("sessionId", m.session_id).member("sessionCode", m.session_code);
        optional("deviceId", m.device_id);
        out.member("deviceName", m.device_name).member("verificationCode", m.verification_code);
        // The four permissions go into a nested object that must be closed here, since the
        // caller's end_object closes only the outer one.
        out.key("permissions")
            .begin_object()
            .member("control", m.permissions.control)
            .member("audio", m.permissions.audio)
            .member("clipboard", m.permissions.clipboard)
            .member("files", m.permissions.files)
            .end_object();
    }
    void operator()(const ServerMessage::RequestRejected& m) { optional("reason", m.reason); }
    // Nothing to add, so the frame holds just its type; the overload is still needed for the
    // visit.
    void operator()(const ServerMessage::SessionEnded&) {}
    void operator()(const ServerMessage::Signal& m) { out.member("sessionId", m.session_id).member("payload", m.payload); }
    void operator()(const ServerMessage::Error& m) { out.member("message", m.message); }
    void operator()(const ServerMessage::PortalMessage& m) {
        out.member("id", m.id).member("body", m.body).member("from", m.from);
    }
    void operator()(const ServerMessage::DeviceEnrolled& m) {
        out.member("ok", m.ok);
        optional("agentToken", m.agent_token);
        optional("error", m.error);
    }
};

}  // namespace

std::string write_server_message(const ServerMessage& message) {
    JsonWriter out;
    // The object stays open after the tag, so that the visitor's members land beside "type".
    out.begin_object().member("type", tags[message.value.index()]);
    std::visit(Members{out}, message.value);
    out.end_object();
    return out.take();
}

}  // namespace corvane::fuzzing
