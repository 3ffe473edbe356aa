/*
 * Turns ClientMessage values into JSON and JSON frames into ServerMessage values. Writing looks up
 * the tag by the variant's index and lets a visitor add the members to the same object; reading
 * maps the tag back to an index, and a switch builds the alternative. A bad member does not stop
 * the reading at once: it is recorded in the FieldReader and a placeholder takes its place, so a
 * message counts only once finish() has passed. Tag tables, variant alternatives and switch cases
 * must keep the same order.
 */
#include "transport/signal_messages.hpp"

#include <array>

#include "core/json_field_reader.hpp"
#include "core/json_writer.hpp"

namespace corvane {

namespace {

using FieldReader = JsonFieldReader;

// Tags in the order of the variants' alternatives.
constexpr std::array<std::string_view, std::variant_size_v<ClientMessage::Variant>> client_tags = {
    "host:register", "host:status",  "guest:join",   "request:decision", "signal",
    "session:end",   "device:enroll", "portal:reply", "device:inventory",
};

// The switch in read_server_members uses these positions: "turn:credentials" is 0, and
// "device:enrolled", at 11, is its default case. An entry too many fails to compile, but one too
// few leaves an empty tag at the end.
constexpr std::array<std::string_view, std::variant_size_v<ServerMessage::Variant>> server_tags = {
    "turn:credentials", "host:ready",    "host:status", "request:incoming", "request:waiting", "request:accepted",
    "request:rejected", "session:ended", "signal",      "error",            "portal:message",  "device:enrolled",
};

void write_permissions(JsonWriter& out, const Permissions& p) {
    out.begin_object()
        .member("control", p.control)
        .member("audio", p.audio)
        .member("clipboard", p.clipboard)
        .member("files", p.files)
        .end_object();
}

// Adds one alternative's members to the object that serialize_client_message has already opened,
// so no overload opens or closes that object. An empty optional leaves its key out instead of
// writing null.
struct ClientMemberWriter {
    JsonWriter& out;

    void operator()(const ClientMessage::HostRegister& m) const {
        out.member("deviceId", m.device_id).member("deviceName", m.device_name);
        // False is expressed by leaving the key out.
        if (m.renew) out.member("renew", true);
    }
    void operator()(const ClientMessage::HostStatus& m) const {
        out.member("code", m.code);
        if (m.device_id) out.member("deviceId", *m.device_id);
    }
    void operator()(const ClientMessage::GuestJoin& m) const {
        out.member("code", m.code);
        if (m.manager_password) out.member("managerPassword", *m.manager_password);
        if (m.access_code) out.member("accessCode", *m.access_code);
    }
    void operator()(const ClientMessage::RequestDecision& m) const {
        // key() leaves the writer waiting for a value, so write_permissions must follow at once.
        // The rights are written even when accept is false.
        out.member("requestId", m.request_id).member("accept", m.accept).key("permissions");
        write_permissions(out, m.permissions);
        if (m.reason) out.member("reason", *m.reason);
    }
    void operator()(const ClientMessage::Signal& m) const {
        out.member("sessionId", m.session_id).member("payload", m.payload);
    }
    // Nothing to add: the text is just {"type":"session:end"}.
    void operator()(const ClientMessage::SessionEnd&) const {}
    void operator()(const ClientMessage::DeviceEnroll& m) const {
        out.member("token", m.token).member("deviceId", m.device_id).member("deviceName", m.device_name);
    }
    void operator()(const ClientMessage::PortalReply& m) const { out.member("body", m.body); }
    void operator()(const ClientMessage::DeviceInventory& m) const {
        out.member("agentToken", m.agent_token).member("inventory", m.inventory);
    }
};

// Reads the object with a reader of its own, then passes that reader's error to the outer one;
// without this step a bad flag would go unnoticed by the final finish().
std::optional<Permissions> read_permissions(const JsonNode& node, FieldReader& outer) {
    if (!node.is_object()) {
        outer.reject("membro \"permissions\": não é objeto");
        return std::nullopt;
    }
    FieldReader r(node);
    Permissions p{
        .control = r.boolean("control"),
        .audio = r.boolean("audio"),
        .clipboard = r.boolean("clipboard"),
        .files = r.boolean("files"),
    };
    auto checked = r.finish(p);
    if (!checked) {
        outer.reject(checked.take_error());
        return std::nullopt;
    }
    return p;
}

// Missing gives all four flags false; null or anything but a complete object is rejected.
Permissions read_permissions_or_none(FieldReader& r) {
    const JsonNode* node = r.node("permissions");
    if (node == nullptr) return Permissions{};
    return read_permissions(*node, r).value_or(Permissions{});
}

// An empty list is accepted. One element that is not text discards those already read, and the
// caller learns of it only through outer.
std::vector<std::string> read_text_list(const JsonNode& node, std::string_view name, FieldReader& outer) {
    std::vector<std::string> out;
    if (!node.is_array()) {
        outer.reject("membro \"" + std::string(name) + "\": não é lista");
        return out;
    }
    for (const JsonNode& item : node.items()) {
        if (!item.is_string()) {
            outer.reject("membro \"" + std::string(name) + "\": elemento não é texto");
            return {};
        }
        out.push_back(item.as_string());
    }
    return out;
}

std::vector<IceServer> read_ice_servers(FieldReader& r) {
    std::vector<IceServer> servers;
    const JsonNode* list = r.node("iceServers");
    if (list == nullptr) {
        // The reader may already have failed when the node is null, so absence is reported only if
        // there is no earlier error.
        if (!r.failed()) r.reject("membro \"iceServers\": ausente");
        return servers;
    }
    if (!list->is_array()) {
        r.reject("membro \"iceServers\": não é lista");
        return servers;
    }
    for (const JsonNode& item : list->items()) {
        if (!item.is_object()) {
            r.reject("membro \"iceServers\": elemento não é objeto");
            return {};
        }
        // Each server gets its own reader, so its errors are checked before the next one is read;
        // a single bad server rejects the frame.
        FieldReader server(item);
        IceServer s;
        if (const JsonNode* urls = server.node("urls")) {
            s.urls = read_text_list(*urls, "urls", server);
        } else if (!server.failed()) {
            server.reject("membro \"urls\": ausente");
        }
        s.username = server.optional_text("username");
        s.credential = server.optional_text("credential");
        auto checked = server.finish(std::move(s));
        if (!checked) {
            r.reject(checked.take_error());
            return {};
        }
        servers.push_back(std::move(checked).value());
    }
    return servers;
}

// Builds the alternative for a position in server_tags. Braced initialisers run left to right, so
// members are read in the order written. The result may hold placeholders and means nothing until
// the caller's finish().
ServerMessage read_server_members(std::size_t tag, FieldReader& r) {
    switch (tag) {
        case 0:
            return ServerMessage::TurnCredentials{.ice_servers = read_ice_servers(r)};
        case 1:
            return ServerMessage::HostReady{
                .code = r.text("code"),
                .device_id = r.optional_uuid("deviceId"),
                .device_name = r.text("deviceName"),
            };
        case 2:
            return ServerMessage::HostStatus{
                .code = r.text("code"),
                .device_id = r.optional_uuid("deviceId"),
                .device_name = r.optional_text("deviceName"),
                .online = r.boolean("online"),
            };
        case 3:
            return ServerMessage::RequestIncoming{
                .request_id = r.uuid("requestId"),
                .peer_label = r.text("peerLabel"),
                .unattended = r.boolean("unattended"),
                .manager_password = r.text_or_empty("managerPassword"),
                .access_code = r.text_or_empty("accessCode"),
            };
        case 4:
            return ServerMessage::RequestWaiting{.request_id = r.uuid("requestId")};
        case 5:
            return ServerMessage::RequestAccepted{
                .session_id = r.uuid("sessionId"),
                .session_code = r.text("sessionCode"),
                .device_id = r.optional_uuid("deviceId"),
                .device_name = r.text("deviceName"),
                .verification_code = r.text("verificationCode"),
                .permissions = read_permissions_or_none(r),
            };
        case 6:
            return ServerMessage::RequestRejected{.reason = r.optional_text("reason")};
        case 7:
            return ServerMessage::SessionEnded{};
        case 8:
            // The payload is kept as a JSON value; its inner shape is not checked here.
            return ServerMessage::Signal{.session_id = r.uuid("sessionId"), .payload = r.value("payload")};
        case 9:
            return ServerMessage::Error{.message = r.text("message")};
        case 10:
            return ServerMessage::PortalMessage{
                .id = r.text_or_empty("id"),
                .body = r.text("body"),
                .from = r.text_or_empty("from"),
            };
        default:
            return ServerMessage::DeviceEnrolled{
                .ok = r.boolean("ok"),
                .agent_token = r.optional_text("agentToken"),
                .error = r.optional_text("error"),
            };
    }
}

}  // namespace

Result<std::string, JsonError> serialize_client_message(const ClientMessage& message) {
    JsonWriter out;
    out.begin_object().member("type", client_tags[message.value.index()]);
    std::visit(ClientMemberWriter{out}, message.value);
    out.end_object();
    // The writer collects errors while members are added, so one check at the end covers the whole
    // message, nested permissions included.
    if (!out.error().empty()) return fail(JsonError{out.error()});
    return out.take();
}

// Stops at the first stage that fails: parsing, tag, then members. A tag error must return before
// the switch, whose default case would take any other number for DeviceEnrolled.
Result<ServerMessage, JsonError> deserialize_server_message(std::string_view text) {
    auto root = parse_json_object(text);
    if (!root) return fail(root.take_error());
    auto tag = read_json_tag(*root, server_tags);
    if (!tag) return fail(tag.take_error());
    // The reader works on root, which therefore has to stay alive until finish().
    FieldReader r(*root);
    ServerMessage message = read_server_members(*tag, r);
    return r.finish(std::move(message));
}

}  // namespace corvane
