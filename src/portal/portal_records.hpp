#pragma once
// The records of the portal's JSON replies, with the portal's snake_case member names, and their
// readers (object or array form; see reply_reader.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "portal/reply_reader.hpp"

namespace corvane {

// A manager of the portal. In type errors: "struct Manager".
struct Manager {
    std::string name;
    std::string company;  // empty when the portal sends none
    std::string email;
};

// The reply of POST "/app/login". In type errors, like every reply body: "struct Body".
struct LoginReply {
    Manager manager;
    std::string token;
};

// The reply of GET "/auth/me": none when the member is absent or null.
struct MeReply {
    std::optional<Manager> manager;
};

// The fleet's counters (GET "/summary"); each 0 when absent.
struct Summary {
    std::int64_t total = 0;
    std::int64_t online = 0;
    std::int64_t offline = 0;
    std::int64_t groups = 0;
    std::int64_t alerts = 0;
};

struct Group {
    std::string id;
    std::string name;
    std::int64_t device_count = 0;
};

struct Device {
    std::string device_id;
    std::string name;
    std::optional<std::string> code;  // the support ID
    std::int64_t online = 0;          // 1 is online, every other value offline
    std::optional<std::string> group_id;
    std::optional<std::string> group_name;
    std::optional<std::string> os;
    std::optional<std::int64_t> last_seen;
};

// GET "/groups" and GET "/devices".
struct Groups {
    std::vector<Group> groups;
};
struct Devices {
    std::vector<Device> devices;
};

// A signed-in manager's fleet, lists in the order the portal sent them.
struct Fleet {
    Summary summary;
    std::vector<Group> groups;
    std::vector<Device> devices;
};

// Whether quitting the program on this computer needs the close password.
struct ClosePolicy {
    bool required = false;
};

// The reply of GET "/device/status".
struct DeviceStatusReply {
    ClosePolicy close;
    std::string company;
};

// The reply of GET "/cluster?deviceId=…".
struct ClusterReply {
    std::string signal;
};

// The names the reader gives the records in its type errors.
std::string_view expect_struct_manager();
std::string_view expect_struct_body();

ReplyRead<Manager> read_manager(const JsonNode& node);
// null is none; anything else is read as a Manager.
ReplyRead<std::optional<Manager>> read_optional_manager(const JsonNode& node);
ReplyRead<LoginReply> read_login_reply(const JsonNode& node);
ReplyRead<MeReply> read_me_reply(const JsonNode& node);
ReplyRead<Summary> read_summary(const JsonNode& node);
ReplyRead<Group> read_group(const JsonNode& node);
ReplyRead<Device> read_device(const JsonNode& node);
ReplyRead<Groups> read_groups(const JsonNode& node);
ReplyRead<Devices> read_devices(const JsonNode& node);
ReplyRead<ClosePolicy> read_close_policy(const JsonNode& node);
ReplyRead<DeviceStatusReply> read_device_status_reply(const JsonNode& node);
ReplyRead<ClusterReply> read_cluster_reply(const JsonNode& node);

}  // namespace corvane
