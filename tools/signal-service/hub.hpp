#pragma once
// What the local signalling service does with the messages of its clients: registrations, requests,
// sessions, relayed signals and enrolments. Pure bookkeeping; the network lives in main.cpp.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace corvane::signal_service {

using ClientId = std::uint64_t;

struct HubOptions {
    std::set<std::string> enrolment_codes;
    // The one entry of "iceServers" in turn:credentials, when given.
    std::optional<Json> turn_server;
};

// One text message for one client.
struct Outgoing {
    ClientId to = 0;
    std::string text;
};

class Hub {
public:
    explicit Hub(HubOptions options);

    std::vector<Outgoing> connected(ClientId client);
    std::vector<Outgoing> received(ClientId client, std::string_view text);
    std::vector<Outgoing> disconnected(ClientId client);

    // What the hub knows of a client: {"host": bool, "deviceId", "deviceName", "code"} when registered.
    Json describe(ClientId client) const;

private:
    struct Device {
        std::string code;
        std::string name;
        std::optional<ClientId> host;
    };
    struct Request {
        ClientId host = 0;
        ClientId guest = 0;
        std::string device_id;
    };
    struct Session {
        ClientId host = 0;
        ClientId guest = 0;
    };

    using Out = std::vector<Outgoing>;

    void host_register(ClientId client, const Json& message, Out& out);
    void host_status(ClientId client, const Json& message, Out& out);
    void guest_join(ClientId client, const Json& message, Out& out);
    void request_decision(ClientId client, const Json& message, Out& out);
    void signal(ClientId client, const Json& message, std::string_view text, Out& out);
    void session_end(ClientId client, Out& out);
    void device_enroll(ClientId client, const Json& message, Out& out);
    // Ends the requests and sessions `client` takes part in, telling the other side.
    void end_everything_of(ClientId client, Out& out);
    void unregister_host(ClientId client);

    std::string new_support_code() const;
    Json turn_credentials() const;

    HubOptions options_;
    std::map<std::string, Device> devices_;         // by device UUID text
    std::map<std::string, std::string> codes_;      // support ID -> device UUID text
    std::map<ClientId, std::string> hosts_;         // registered connection -> device UUID text
    std::map<std::string, Request> requests_;       // by request id
    std::map<std::string, Session> sessions_;       // by session id
};

}  // namespace corvane::signal_service
