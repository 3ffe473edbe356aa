#pragma once
// Typed reading of the portal's JSON replies on the strict reader's tree.
//
// A record is a JSON object (members in any order, unknown ones skipped at any depth, a known one
// twice refused, a required one missing refused) or a JSON array of its member values in declared
// order, whose trailing members with a default may be left out. A refused reply is described as the
// program's JSON reader words it ("missing field `token`", "invalid type: null, expected struct
// Manager", ...) with the position where the reading stopped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane {

// Why a reply was refused, and how many bytes of the body had been read at that point.
struct ReplyFault {
    std::string description;
    std::size_t read = 0;
};

template <class T>
using ReplyRead = Result<T, ReplyFault>;
using ReplyStep = Result<void, ReplyFault>;

// The fault descriptions.
ReplyFault invalid_type(const JsonNode& found, std::string_view expected);
ReplyFault missing_field(std::string_view name, std::size_t read);
ReplyFault duplicate_field(std::string_view name, std::size_t read);
ReplyFault invalid_length(std::size_t found, std::string_view record, std::size_t members, std::size_t read);

// Member values: a JSON string; a JSON string or null (none); a JSON integer within the signed
// 64-bit range, or also null (none); a JSON boolean.
ReplyRead<std::string> read_text(const JsonNode& node);
ReplyRead<std::optional<std::string>> read_optional_text(const JsonNode& node);
ReplyRead<std::int64_t> read_i64(const JsonNode& node);
ReplyRead<std::optional<std::int64_t>> read_optional_i64(const JsonNode& node);
ReplyRead<bool> read_boolean(const JsonNode& node);

// Stores a read value, or passes its fault on.
template <class T>
ReplyStep store(T& into, ReplyRead<T> read) {
    if (!read) return fail(read.take_error());
    into = std::move(read).value();
    return {};
}

// A JSON array whose every element `read_item` reads.
template <class T>
ReplyRead<std::vector<T>> read_sequence(const JsonNode& node, ReplyRead<T> (*read_item)(const JsonNode&)) {
    if (!node.is_array()) return fail(invalid_type(node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items().size());
    for (const auto& item : node.items()) {
        auto value = read_item(item);
        if (!value) return fail(value.take_error());
        out.push_back(std::move(value).value());
    }
    return out;
}

// One member of a record: its name, whether it must be given, and how its value is read into the
// record (a default-constructed record holds every default).
template <class T>
struct RecordField {
    std::string_view name;
    bool required;
    ReplyStep (*read)(const JsonNode& value, T& into);
};

// Reads a record named `record` ("struct Manager") in its object or array form.
template <class T, std::size_t N>
ReplyRead<T> read_record(const JsonNode& node, std::string_view record, const std::array<RecordField<T>, N>& fields) {
    T out{};
    if (node.is_object()) {
        std::array<bool, N> seen{};
        for (const auto& member : node.members()) {
            std::size_t i = 0;
            while (i < N && fields[i].name != member.name) ++i;
            if (i == N) continue;
            if (seen[i]) return fail(duplicate_field(member.name, member.name_end));
            seen[i] = true;
            if (auto step = fields[i].read(member.value, out); !step) return fail(step.take_error());
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].name, node.end_offset()));
        }
        return out;
    }
    if (node.is_array()) {
        const auto& items = node.items();
        if (items.size() > N) return fail(invalid_length(items.size(), record, N, node.end_offset()));
        for (std::size_t i = 0; i < N; ++i) {
            if (i < items.size()) {
                if (auto step = fields[i].read(items[i], out); !step) return fail(step.take_error());
            } else if (fields[i].required) {
                return fail(invalid_length(items.size(), record, N, node.end_offset()));
            }
        }
        return out;
    }
    return fail(invalid_type(node, record));
}

inline constexpr std::string_view reply_read_failure_prefix = "Failed to read JSON: ";

// The most values one reply may hold (a fleet of 100 000 devices holds about 900 000): beyond it the
// reply is refused as "too many values", so that a body of tiny values cannot cost hundreds of
// megabytes of tree.
inline constexpr std::size_t portal_reply_value_limit = 1'000'000;

// The text of a refused reply: the prefix, the description and " at line L column C".
std::string reply_failure_text(std::string_view body, std::string_view description, std::size_t read);

// Reads a whole reply body: one JSON value of at most `portal_reply_value_limit` values, only white
// space after it. The failure is the text for the user.
Result<JsonNode, std::string> parse_reply_body(std::string_view body);

template <class T>
Result<T, std::string> read_reply(std::string_view body, ReplyRead<T> (*read)(const JsonNode&)) {
    auto root = parse_reply_body(body);
    if (!root) return fail(root.take_error());
    auto value = read(*root);
    if (!value) return fail(reply_failure_text(body, value.error().description, value.error().read));
    return std::move(value).value();
}

}  // namespace corvane
