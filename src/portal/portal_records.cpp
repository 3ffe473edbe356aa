/*
 * Turns parsed portal replies into records. The record readers hand read_record a constant table
 * with one row per member: its name, whether it must be present, and a function that reads the
 * value and stores it in the record. Nested records and lists go through the readers of their
 * parts, as read_devices does with read_device. A member that may be absent then keeps the default
 * its struct gives it, but a value of the wrong type is still a failure.
 */
#include "portal/portal_records.hpp"

#include <array>

namespace corvane {

// Completes a type error, as in "invalid type: null, expected struct Manager".
std::string_view expect_struct_manager() { return "struct Manager"; }
std::string_view expect_struct_body() { return "struct Body"; }

ReplyRead<Manager> read_manager(const JsonNode& node) {
    // The functions capture nothing, so the table can be a compile-time constant. In the array
    // form a value has no name, which makes the order of the rows part of the format. `company`
    // may be absent, but not null: read_text refuses null.
    static constexpr std::array<RecordField<Manager>, 3> fields{{
        {"name", true, [](const JsonNode& v, Manager& m) { return store(m.name, read_text(v)); }},
        {"company", false, [](const JsonNode& v, Manager& m) { return store(m.company, read_text(v)); }},
        {"email", true, [](const JsonNode& v, Manager& m) { return store(m.email, read_text(v)); }},
    }};
    return read_record(node, expect_struct_manager(), fields);
}

ReplyRead<std::optional<Manager>> read_optional_manager(const JsonNode& node) {
    if (node.is_null()) return std::optional<Manager>();
    auto manager = read_manager(node);
    // The fault is wrapped again because the two results have different value types; a malformed
    // manager is therefore a failure and not none.
    if (!manager) return fail(manager.take_error());
    return std::optional<Manager>(std::move(manager).value());
}

ReplyRead<LoginReply> read_login_reply(const JsonNode& node) {
    // Both members are required, and `manager` brings the rules of read_manager with it: a login
    // reply whose manager has no email fails as a whole.
    static constexpr std::array<RecordField<LoginReply>, 2> fields{{
        {"manager", true, [](const JsonNode& v, LoginReply& r) { return store(r.manager, read_manager(v)); }},
        {"token", true, [](const JsonNode& v, LoginReply& r) { return store(r.token, read_text(v)); }},
    }};
    return read_record(node, expect_struct_body(), fields);
}

ReplyRead<MeReply> read_me_reply(const JsonNode& node) {
    // Absent and null both end as none, by two routes: absence leaves the field's default, null is
    // accepted by read_optional_manager.
    static constexpr std::array<RecordField<MeReply>, 1> fields{{
        {"manager", false, [](const JsonNode& v, MeReply& r) { return store(r.manager, read_optional_manager(v)); }},
    }};
    return read_record(node, expect_struct_body(), fields);
}

ReplyRead<Summary> read_summary(const JsonNode& node) {
    // `{}` is a valid summary of five zeros, while a counter sent as null is refused by read_i64.
    static constexpr std::array<RecordField<Summary>, 5> fields{{
        {"total", false, [](const JsonNode& v, Summary& s) { return store(s.total, read_i64(v)); }},
        {"online", false, [](const JsonNode& v, Summary& s) { return store(s.online, read_i64(v)); }},
        {"offline", false, [](const JsonNode& v, Summary& s) { return store(s.offline, read_i64(v)); }},
        {"groups", false, [](const JsonNode& v, Summary& s) { return store(s.groups, read_i64(v)); }},
        {"alerts", false, [](const JsonNode& v, Summary& s) { return store(s.alerts, read_i64(v)); }},
    }};
    return read_record(node, "struct Summary", fields);
}

ReplyRead<Group> read_group(const JsonNode& node) {
    static constexpr std::array<RecordField<Group>, 3> fields{{
        {"id", true, [](const JsonNode& v, Group& g) { return store(g.id, read_text(v)); }},
        {"name", true, [](const JsonNode& v, Group& g) { return store(g.name, read_text(v)); }},
        {"device_count", false, [](const JsonNode& v, Group& g) { return store(g.device_count, read_i64(v)); }},
    }};
    return read_record(node, "struct Group", fields);
}

ReplyRead<Device> read_device(const JsonNode& node) {
    // The rows with an optional reader take null as well as absence. `online` is read as a number,
    // so `true` fails with "invalid type: boolean `true`, expected i64".
    static constexpr std::array<RecordField<Device>, 8> fields{{
        {"device_id", true, [](const JsonNode& v, Device& d) { return store(d.device_id, read_text(v)); }},
        {"name", true, [](const JsonNode& v, Device& d) { return store(d.name, read_text(v)); }},
        {"code", false, [](const JsonNode& v, Device& d) { return store(d.code, read_optional_text(v)); }},
        {"online", false, [](const JsonNode& v, Device& d) { return store(d.online, read_i64(v)); }},
        {"group_id", false, [](const JsonNode& v, Device& d) { return store(d.group_id, read_optional_text(v)); }},
        {"group_name", false, [](const JsonNode& v, Device& d) { return store(d.group_name, read_optional_text(v)); }},
        {"os", false, [](const JsonNode& v, Device& d) { return store(d.os, read_optional_text(v)); }},
        {"last_seen", false, [](const JsonNode& v, Device& d) { return store(d.last_seen, read_optional_i64(v)); }},
    }};
    return read_record(node, "struct Device", fields);
}

ReplyRead<Groups> read_groups(const JsonNode& node) {
    // The list itself is required: `{"groups":[]}` is an empty fleet of groups, `{}` a failure.
    static constexpr std::array<RecordField<Groups>, 1> fields{{
        {"groups", true, [](const JsonNode& v, Groups& g) { return store(g.groups, read_sequence(v, read_group)); }},
    }};
    return read_record(node, "struct Groups", fields);
}

ReplyRead<Devices> read_devices(const JsonNode& node) {
    // Required like the groups, so a reply without the list is not mistaken for a manager without
    // devices.
    static constexpr std::array<RecordField<Devices>, 1> fields{{
        {"devices", true,
         [](const JsonNode& v, Devices& d) { return store(d.devices, read_sequence(v, read_device)); }},
    }};
    return read_record(node, "struct Devices", fields);
}

ReplyRead<ClosePolicy> read_close_policy(const JsonNode& node) {
    static constexpr std::array<RecordField<ClosePolicy>, 1> fields{{
        {"required", false, [](const JsonNode& v, ClosePolicy& c) { return store(c.required, read_boolean(v)); }},
    }};
    return read_record(node, "struct ClosePolicy", fields);
}

ReplyRead<DeviceStatusReply> read_device_status_reply(const JsonNode& node) {
    // `{}` is accepted and means no close password and an empty company.
    static constexpr std::array<RecordField<DeviceStatusReply>, 2> fields{{
        {"close", false, [](const JsonNode& v, DeviceStatusReply& r) { return store(r.close, read_close_policy(v)); }},
        {"company", false, [](const JsonNode& v, DeviceStatusReply& r) { return store(r.company, read_text(v)); }},
    }};
    return read_record(node, "struct DeviceStatusReply", fields);
}

ReplyRead<ClusterReply> read_cluster_reply(const JsonNode& node) {
    static constexpr std::array<RecordField<ClusterReply>, 1> fields{{
        {"signal", true, [](const JsonNode& v, ClusterReply& r) { return store(r.signal, read_text(v)); }},
    }};
    return read_record(node, expect_struct_body(), fields);
}

}  // namespace corvane
