/*
 * Turns each client message into a list of outgoing messages and keeps the state behind them in
 * memory. A host registers a device and gets a support code, a guest joins with that code, and the
 * host's decision turns the pending request into a session over which signals are relayed. The
 * handlers share the maps of devices, codes, hosts, requests and sessions, and append replies to
 * one list whose order is the order of sending. Nothing is sent from here: the caller delivers the
 * result of connected(), received() and disconnected().
 */
#include "hub.hpp"

#include <utility>

#include "core/random.hpp"
#include "core/uuid.hpp"

namespace corvane::signal_service {

namespace {

// Stands for the guest on the host's side: the peer label of the request and the device name of
// the accepted session.
constexpr std::string_view guest_label = "Convidado";
constexpr std::string_view offline_reason = "offline";
constexpr std::string_view invalid_message_text = "Mensagem inválida.";
constexpr std::string_view invalid_enrolment_text = "Código de registro inválido ou expirado.";

// An absent member and one of another type look the same to the callers: both give nullopt, so a
// number where text is expected counts as missing.
std::optional<std::string> text_member(const Json& message, const char* name) {
    const auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A UUID member in its lower-case hyphenated form.
std::optional<std::string> uuid_member(const Json& message, const char* name) {
    // Devices, requests and sessions are keyed by this normalised text, so an identifier sent in
    // capitals still finds its entry.
    const auto text = text_member(message, name);
    if (!text) return std::nullopt;
    const auto uuid = Uuid::parse(*text);
    if (!uuid) return std::nullopt;
    return uuid->to_string();
}

// Only a literal JSON true counts; an absent member, 1 or "true" all read as false.
bool bool_member(const Json& message, const char* name) {
    const auto it = message.find(name);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

// Compact output on one line. Invalid UTF-8 is replaced, where the library's default handler would
// throw.
std::string dump(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Draws digit by digit, so leading zeros stay: digits(6) may give "004217", which a number would
// shorten to 4217.
std::string digits(std::uint32_t count) {
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i) out += static_cast<char>('0' + random_below(10));
    return out;
}

}  // namespace

Hub::Hub(HubOptions options) : options_(std::move(options)) {}

// Without a configured TURN server the list is still there, only empty. Sent on connection and
// again to both sides when a request is accepted.
Json Hub::turn_credentials() const {
    Json servers = Json::array();
    if (options_.turn_server) servers.push_back(*options_.turn_server);
    return Json{{"type", "turn:credentials"}, {"iceServers", servers}};
}

std::vector<Outgoing> Hub::connected(ClientId client) { return {{client, dump(turn_credentials())}}; }

std::vector<Outgoing> Hub::received(ClientId client, std::string_view text) {
    Out out;
    // The false argument makes a parse failure return a discarded value instead of throwing. That
    // value is not an object, so broken JSON gets the same error reply as a message without a
    // type.
    const Json message = Json::parse(text, nullptr, false);
    const auto type = message.is_object() ? text_member(message, "type") : std::nullopt;
    if (!type) {
        out.push_back({client, dump({{"type", "error"}, {"message", invalid_message_text}})});
    } else if (*type == "host:register") {
        host_register(client, message, out);
    } else if (*type == "host:status") {
        host_status(client, message, out);
    } else if (*type == "guest:join") {
        guest_join(client, message, out);
    } else if (*type == "request:decision") {
        request_decision(client, message, out);
    } else if (*type == "signal") {
        signal(client, message, text, out);
    } else if (*type == "session:end") {
        session_end(client, out);
    } else if (*type == "device:enroll") {
        device_enroll(client, message, out);
    } else if (*type == "device:inventory" || *type == "portal:reply") {
        // Kept in the service's log of received messages; nothing to answer.
    } else {
        out.push_back({client, dump({{"type", "error"}, {"message", invalid_message_text}})});
    }
    return out;
}

// Sessions and requests end first, then the registration goes. The device and its code remain, so
// a host that reconnects keeps its support code unless it asks for a new one.
std::vector<Outgoing> Hub::disconnected(ClientId client) {
    Out out;
    end_everything_of(client, out);
    unregister_host(client);
    return out;
}

Json Hub::describe(ClientId client) const {
    Json out{{"host", false}};
    if (const auto it = hosts_.find(client); it != hosts_.end()) {
        // at() cannot fail here: each value in hosts_ was a key of devices_ when stored, and
        // devices are never removed.
        const Device& device = devices_.at(it->second);
        out["host"] = true;
        out["deviceId"] = it->second;
        out["deviceName"] = device.name;
        out["code"] = device.code;
    }
    return out;
}

std::string Hub::new_support_code() const {
    while (true) {
        // Adding at least 100000000 keeps the code at nine digits without a leading zero. A code
        // already in use is drawn again.
        std::string code = std::to_string(100000000 + random_below(900000000));
        if (!codes_.contains(code)) return code;
    }
}

// Clears both directions of the link, since Device::host and hosts_ must mirror each other. A
// client that is not registered is left alone.
void Hub::unregister_host(ClientId client) {
    const auto it = hosts_.find(client);
    if (it == hosts_.end()) return;
    devices_.at(it->second).host.reset();
    hosts_.erase(it);
}

void Hub::host_register(ClientId client, const Json& message, Out& out) {
    const auto device_id = uuid_member(message, "deviceId");
    const auto name = text_member(message, "deviceName");
    if (!device_id || !name) {
        out.push_back({client, dump({{"type", "error"}, {"message", invalid_message_text}})});
        return;
    }
    // A connection stands for one device at a time, so registering another one first takes the
    // earlier one offline.
    unregister_host(client);
    Device& device = devices_[*device_id];
    // A known device keeps its code across registrations. On "renew" the old code is erased before
    // the new one is stored, so it stops leading to the device.
    if (device.code.empty() || bool_member(message, "renew")) {
        codes_.erase(device.code);
        device.code = new_support_code();
        codes_[device.code] = *device_id;
    }
    device.name = *name;
    // A newer connection of the same device takes its place.
    if (device.host) hosts_.erase(*device.host);
    // The replaced connection has already left hosts_, so its later disconnect finds no
    // registration and cannot take this one offline.
    device.host = client;
    hosts_[client] = *device_id;
    out.push_back({client, dump({{"type", "host:ready"},
                                 {"code", device.code},
                                 {"deviceId", *device_id},
                                 {"deviceName", device.name}})});
}

void Hub::host_status(ClientId client, const Json& message, Out& out) {
    const std::string asked = text_member(message, "code").value_or("");
    const Device* device = nullptr;
    std::string device_id;
    if (const auto it = codes_.find(asked); it != codes_.end()) {
        device_id = it->second;
    } else if (auto given = uuid_member(message, "deviceId"); given && devices_.contains(*given)) {
        // The device was given a new support ID since the asker saved it.
        device_id = *given;
    }
    if (!device_id.empty()) device = &devices_.at(device_id);
    // The reply carries the device's current code, which may differ from the one asked. For an
    // unknown device the asked code is echoed with "online" false.
    Json reply{{"type", "host:status"}, {"code", device ? device->code : asked}, {"online", device && device->host}};
    if (device) {
        reply["deviceId"] = device_id;
        reply["deviceName"] = device->name;
    }
    out.push_back({client, dump(reply)});
}

void Hub::guest_join(ClientId client, const Json& message, Out& out) {
    const std::string code = text_member(message, "code").value_or("");
    const auto it = codes_.find(code);
    const Device* device = it == codes_.end() ? nullptr : &devices_.at(it->second);
    // An unknown code and a device without a host get the same answer.
    if (!device || !device->host) {
        out.push_back({client, dump({{"type", "request:rejected"}, {"reason", offline_reason}})});
        return;
    }
    const std::string request_id = Uuid::random().to_string();
    // Stores the host connection of this moment; only that connection may decide, even if the
    // device registers again elsewhere.
    requests_[request_id] = Request{*device->host, client, it->second};
    // The presence of a manager password alone marks the request as unattended. Neither it nor the
    // access code is checked here; both are passed on to the host.
    const auto manager_password = text_member(message, "managerPassword");
    Json incoming{{"type", "request:incoming"},
                  {"requestId", request_id},
                  {"peerLabel", guest_label},
                  {"unattended", manager_password.has_value()}};
    if (manager_password) incoming["managerPassword"] = *manager_password;
    if (const auto access_code = text_member(message, "accessCode")) incoming["accessCode"] = *access_code;
    out.push_back({*device->host, dump(incoming)});
    out.push_back({client, dump({{"type", "request:waiting"}, {"requestId", request_id}})});
}

void Hub::request_decision(ClientId client, const Json& message, Out& out) {
    const auto request_id = uuid_member(message, "requestId");
    const auto it = request_id ? requests_.find(*request_id) : requests_.end();
    // A decision on an unknown request, or from a client other than its host, is dropped without a
    // reply.
    if (it == requests_.end() || it->second.host != client) return;
    // Copied because erasing the entry invalidates the iterator. With the entry gone, a second
    // decision for the same request has no effect.
    const Request request = it->second;
    requests_.erase(it);

    if (!bool_member(message, "accept")) {
        Json rejected{{"type", "request:rejected"}};
        if (const auto reason = text_member(message, "reason")) rejected["reason"] = *reason;
        out.push_back({request.guest, dump(rejected)});
        return;
    }
    // Everything starts denied and only these four names are looked up. Given {"control": true,
    // "files": "yes", "other": true}, only control is granted.
    Json permissions{{"control", false}, {"audio", false}, {"clipboard", false}, {"files", false}};
    if (const auto given = message.find("permissions"); given != message.end() && given->is_object()) {
        for (auto& [name, value] : permissions.items()) value = bool_member(*given, name.c_str());
    }
    const std::string session_id = Uuid::random().to_string();
    sessions_[session_id] = Session{request.host, request.guest};
    const Device& device = devices_.at(request.device_id);
    const std::string verification = digits(6);
    Json accepted{{"type", "request:accepted"},
                  {"sessionId", session_id},
                  {"sessionCode", device.code},
                  {"verificationCode", verification},
                  {"permissions", permissions}};
    // Both sides share the session, code, verification digits and permissions; only the
    // description of the other party differs.
    Json to_host = accepted;
    to_host["deviceName"] = guest_label;
    Json to_guest = accepted;
    to_guest["deviceId"] = request.device_id;
    to_guest["deviceName"] = device.name;
    // Credentials are queued ahead of the acceptance, so each side has them before it learns that
    // the session exists.
    const std::string credentials = dump(turn_credentials());
    out.push_back({request.host, credentials});
    out.push_back({request.guest, credentials});
    out.push_back({request.host, dump(to_host)});
    out.push_back({request.guest, dump(to_guest)});
}

// Passes the original text on unchanged to the other participant. Only the session identifier and
// the presence of a payload are checked; a sender outside the session is ignored.
void Hub::signal(ClientId client, const Json& message, std::string_view text, Out& out) {
    const auto session_id = uuid_member(message, "sessionId");
    const auto it = session_id ? sessions_.find(*session_id) : sessions_.end();
    if (it == sessions_.end() || !message.contains("payload")) return;
    const Session& session = it->second;
    if (client == session.host) {
        out.push_back({session.guest, std::string(text)});
    } else if (client == session.guest) {
        out.push_back({session.host, std::string(text)});
    }
}

// No session identifier is read: all sessions and pending requests of the client end.
void Hub::session_end(ClientId client, Out& out) { end_everything_of(client, out); }

void Hub::end_everything_of(ClientId client, Out& out) {
    const std::string ended = dump({{"type", "session:ended"}});
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        const Session& session = it->second;
        if (session.host == client || session.guest == client) {
            // Both sides are told, including the one that asked. The messages are queued before
            // the erase, which leaves `session` dangling.
            out.push_back({session.host, ended});
            out.push_back({session.guest, ended});
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = requests_.begin(); it != requests_.end();) {
        const Request& request = it->second;
        // A guest that leaves ends the request for the host; a host that leaves makes it a
        // rejection with the offline reason for the guest.
        if (request.guest == client) {
            out.push_back({request.host, ended});
            it = requests_.erase(it);
        } else if (request.host == client) {
            out.push_back({request.guest, dump({{"type", "request:rejected"}, {"reason", offline_reason}})});
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
}

void Hub::device_enroll(ClientId client, const Json& message, Out& out) {
    // A missing token becomes an empty one and is looked up like any other. An accepted code stays
    // in the set, so it can enrol further devices.
    const std::string token = text_member(message, "token").value_or("");
    const auto device_id = uuid_member(message, "deviceId");
    if (!options_.enrolment_codes.contains(token) || !device_id) {
        out.push_back({client, dump({{"type", "device:enrolled"}, {"ok", false}, {"error", invalid_enrolment_text}})});
        return;
    }
    // The rule the local portal (tools/portal-service) accepts: "agt-" and the device UUID.
    out.push_back({client, dump({{"type", "device:enrolled"}, {"ok", true}, {"agentToken", "agt-" + *device_id}})});
}

}  // namespace corvane::signal_service
