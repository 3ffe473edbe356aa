/*
 * Plain value types that carry a message between the connection and its users. Each direction
 * wraps a std::variant, and the position of an alternative picks its "type" tag in the source
 * file, so adding or moving one means changing the tag table too, and for ServerMessage also the
 * reading switch. In what is sent, an empty optional means that the key is left out. Two messages
 * are equal when they hold the same alternative with equal members.
 */
#pragma once
// The JSON messages of the signalling protocol: what this program sends to the service
// (ClientMessage) and what the service sends to it (ServerMessage).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace corvane {

// The four rights of a session, written and read in this order.
struct Permissions {
    // Refused by default, which is also what an accepted request without a "permissions" object
    // yields.
    bool control = false;
    bool audio = false;
    bool clipboard = false;
    bool files = false;

    friend bool operator==(const Permissions&, const Permissions&) = default;
};

// One STUN or TURN server of "turn:credentials".
struct IceServer {
    // The key must be present in the frame, though the list itself may be empty.
    std::vector<std::string> urls{};
    // Left empty for a server that needs no login, as is usual with STUN.
    std::optional<std::string> username{};
    std::optional<std::string> credential{};

    friend bool operator==(const IceServer&, const IceServer&) = default;
};

// The alternatives live at namespace scope so that the variants see them complete; use them through
// the aliases in ClientMessage and ServerMessage.
namespace client_message {
// renew is sent only when true, so its absence stands for false.
struct HostRegister {
    Uuid device_id{};
    std::string device_name{};
    bool renew = false;
    friend bool operator==(const HostRegister&, const HostRegister&) = default;
};
// Shares its tag, "host:status", with the server's HostStatus, but the two have different members.
struct HostStatus {
    std::string code{};
    std::optional<Uuid> device_id{};
    friend bool operator==(const HostStatus&, const HostStatus&) = default;
};
// Either, both or neither of the optional secrets may be set; one that is set is sent even when it
// is an empty text.
struct GuestJoin {
    std::string code{};
    std::optional<std::string> manager_password{};
    std::optional<std::string> access_code{};
    friend bool operator==(const GuestJoin&, const GuestJoin&) = default;
};
// permissions are sent in full whatever accept says, and a reason may accompany either answer.
struct RequestDecision {
    Uuid request_id{};
    bool accept = false;
    Permissions permissions{};
    std::optional<std::string> reason{};
    friend bool operator==(const RequestDecision&, const RequestDecision&) = default;
};
// payload is held as a JSON value, and nothing here checks its shape.
struct Signal {
    Uuid session_id{};
    Json payload{};
    friend bool operator==(const Signal&, const Signal&) = default;
};
// Names no session: it carries nothing but the tag.
struct SessionEnd {
    friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};
struct DeviceEnroll {
    std::string token{};
    Uuid device_id{};
    std::string device_name{};
    friend bool operator==(const DeviceEnroll&, const DeviceEnroll&) = default;
};
struct PortalReply {
    std::string body{};
    friend bool operator==(const PortalReply&, const PortalReply&) = default;
};
// inventory is free-form JSON; agent_token travels beside it in the same object.
struct DeviceInventory {
    std::string agent_token{};
    Json inventory{};
    friend bool operator==(const DeviceInventory&, const DeviceInventory&) = default;
};
}  // namespace client_message

// A message to the signalling service, built from one of its alternatives:
//   ClientMessage msg = ClientMessage::GuestJoin{.code = "123456789", .access_code = "ABC123"};
struct ClientMessage {
    using HostRegister = client_message::HostRegister;
    using HostStatus = client_message::HostStatus;
    using GuestJoin = client_message::GuestJoin;
    using RequestDecision = client_message::RequestDecision;
    using Signal = client_message::Signal;
    using SessionEnd = client_message::SessionEnd;
    using DeviceEnroll = client_message::DeviceEnroll;
    using PortalReply = client_message::PortalReply;
    using DeviceInventory = client_message::DeviceInventory;
    using Variant = std::variant<HostRegister, HostStatus, GuestJoin, RequestDecision, Signal, SessionEnd,
                                 DeviceEnroll, PortalReply, DeviceInventory>;

    // Holds an empty HostRegister, the first alternative, so a default message has the tag
    // "host:register".
    ClientMessage() = default;
    // Not explicit, so an alternative converts by itself, as in the example above. The second
    // condition keeps this constructor off ClientMessage itself and leaves copying and moving to
    // the implicit ones.
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, ClientMessage>>>
    ClientMessage(T&& alternative) : value(std::forward<T>(alternative)) {}

    // Its index() chooses the entry of client_tags.
    Variant value;

    friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

namespace server_message {
// An empty list is a valid message; a missing "iceServers" key is not.
struct TurnCredentials {
    std::vector<IceServer> ice_servers{};
    friend bool operator==(const TurnCredentials&, const TurnCredentials&) = default;
};
// device_name is required here but optional in HostStatus.
struct HostReady {
    std::string code{};
    std::optional<Uuid> device_id{};
    std::string device_name{};
    friend bool operator==(const HostReady&, const HostReady&) = default;
};
struct HostStatus {
    std::string code{};
    std::optional<Uuid> device_id{};
    std::optional<std::string> device_name{};
    bool online = false;
    friend bool operator==(const HostStatus&, const HostStatus&) = default;
};
// The two secrets are plain texts, so the consumer cannot tell an absent one from an empty one.
struct RequestIncoming {
    Uuid request_id{};
    std::string peer_label{};
    bool unattended = false;
    std::string manager_password{};
    std::string access_code{};
    friend bool operator==(const RequestIncoming&, const RequestIncoming&) = default;
};
struct RequestWaiting {
    Uuid request_id{};
    friend bool operator==(const RequestWaiting&, const RequestWaiting&) = default;
};
// permissions may be absent from the frame and then grant nothing; an incomplete object rejects
// the message instead.
struct RequestAccepted {
    Uuid session_id{};
    std::string session_code{};
    std::optional<Uuid> device_id{};
    std::string device_name{};
    std::string verification_code{};
    Permissions permissions{};
    friend bool operator==(const RequestAccepted&, const RequestAccepted&) = default;
};
struct RequestRejected {
    std::optional<std::string> reason{};
    friend bool operator==(const RequestRejected&, const RequestRejected&) = default;
};
struct SessionEnded {
    friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct Signal {
    Uuid session_id{};
    Json payload{};
    friend bool operator==(const Signal&, const Signal&) = default;
};
// An error the service reports in a frame; a frame that cannot be read gives a JsonError instead.
struct Error {
    std::string message{};
    friend bool operator==(const Error&, const Error&) = default;
};
struct PortalMessage {
    std::string id{};
    std::string body{};
    std::string from{};
    friend bool operator==(const PortalMessage&, const PortalMessage&) = default;
};
// The reader does not tie ok to the optionals: a frame with ok true and no agent_token is still
// accepted, so check both.
struct DeviceEnrolled {
    bool ok = false;
    std::optional<std::string> agent_token{};
    std::optional<std::string> error{};
    friend bool operator==(const DeviceEnrolled&, const DeviceEnrolled&) = default;
};
}  // namespace server_message

// A message from the signalling service.
struct ServerMessage {
    using TurnCredentials = server_message::TurnCredentials;
    using HostReady = server_message::HostReady;
    using HostStatus = server_message::HostStatus;
    using RequestIncoming = server_message::RequestIncoming;
    using RequestWaiting = server_message::RequestWaiting;
    using RequestAccepted = server_message::RequestAccepted;
    using RequestRejected = server_message::RequestRejected;
    using SessionEnded = server_message::SessionEnded;
    using Signal = server_message::Signal;
    using Error = server_message::Error;
    using PortalMessage = server_message::PortalMessage;
    using DeviceEnrolled = server_message::DeviceEnrolled;
    using Variant = std::variant<TurnCredentials, HostReady, HostStatus, RequestIncoming, RequestWaiting,
                                 RequestAccepted, RequestRejected, SessionEnded, Signal, Error, PortalMessage,
                                 DeviceEnrolled>;

    // Holds an empty TurnCredentials, the first alternative.
    ServerMessage() = default;
    // Lets the reading switch return an alternative directly as a ServerMessage.
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, ServerMessage>>>
    ServerMessage(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;

    friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

// The compact JSON text of one message, "type" first; fails only when a text is not valid UTF-8.
Result<std::string, JsonError> serialize_client_message(const ClientMessage& message);

// Reads the text of one frame from the service; any breach of the format rejects the whole frame.
Result<ServerMessage, JsonError> deserialize_server_message(std::string_view text);

}  // namespace corvane
