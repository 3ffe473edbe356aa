#pragma once
// The strict JSON reader under every typed reader of the program.
//
// parse_json_object() reads RFC 8259 text into a JsonNode tree that keeps each object's members in
// document order, repeats included, so that a typed reader can reject a repeated member it knows and
// ignore repeats of members it does not. The top level must be an object, nesting is limited to
// 127 levels (the top object being the first), only whitespace may follow the value, and strings
// must be valid UTF-8 with no lone surrogate escapes. Each node and member name remembers where it
// ends in the text, so that a typed reader can say where a value it refuses stands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace corvane {

// The generic tree for free-form JSON (signal payloads, inventory, settings): keys kept sorted.
using Json = nlohmann::json;

// The syntax faults of the reader, for callers that word them in their own terms.
enum class JsonSyntaxFault {
    NotAnObject,
    EofWhileParsingValue,
    EofWhileParsingObject,
    EofWhileParsingList,
    EofWhileParsingString,
    ExpectedValue,
    ExpectedIdent,
    ExpectedColon,
    ExpectedObjectCommaOrEnd,
    ExpectedListCommaOrEnd,
    KeyMustBeString,
    TrailingComma,
    TrailingCharacters,
    RecursionLimitExceeded,
    InvalidEscape,
    InvalidUnicode,
    LoneSurrogate,
    ControlCharacterInString,
    InvalidNumber,
    NumberOutOfRange,
    TooManyValues,
};

struct JsonError {
    JsonError() = default;
    explicit JsonError(std::string text) : message(std::move(text)) {}
    JsonError(std::string text, JsonSyntaxFault fault, std::size_t read_bytes)
        : message(std::move(text)), syntax(fault), read(read_bytes) {}

    std::string message;
    // Syntax faults only: which one, and how many bytes of the text had been read when it was found.
    std::optional<JsonSyntaxFault> syntax;
    std::size_t read = 0;
};

struct JsonMember;

class JsonNode {
public:
    enum class Kind { Null, Boolean, Unsigned, Signed, Double, String, Array, Object };
    using Array = std::vector<JsonNode>;
    using Object = std::vector<JsonMember>;

    JsonNode() = default;
    static JsonNode boolean(bool v);
    static JsonNode unsigned_number(std::uint64_t v);
    static JsonNode signed_number(std::int64_t v);
    static JsonNode double_number(double v);
    static JsonNode string(std::string v);
    static JsonNode array(Array v);
    static JsonNode object(Object v);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Boolean; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_number() const { return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Double; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(value_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(value_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(value_); }
    double as_double() const { return std::get<double>(value_); }
    // Any number as a double.
    double to_double() const;
    const std::string& as_string() const { return std::get<std::string>(value_); }
    const Array& items() const { return std::get<Array>(value_); }
    const Object& members() const { return std::get<Object>(value_); }

    // The generic tree: of repeated members the last one wins, as in nlohmann's own parser.
    Json to_json() const;

    // For a node read from text: the number of bytes of the text up to and with the value's last one.
    std::size_t end_offset() const { return end_offset_; }
    void set_end_offset(std::size_t offset) { end_offset_ = offset; }

private:
    template <class V>
    explicit JsonNode(V v) : value_(std::move(v)) {}
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value_;
    std::size_t end_offset_ = 0;
};

struct JsonMember {
    std::string name;
    JsonNode value;
    // For a member read from text: the end of its name, as JsonNode::end_offset() counts it.
    std::size_t name_end = 0;
};

// Defined here, where JsonMember is complete (clang needs it for the vector of members).
inline JsonNode JsonNode::boolean(bool v) { return JsonNode(v); }
inline JsonNode JsonNode::unsigned_number(std::uint64_t v) { return JsonNode(v); }
inline JsonNode JsonNode::signed_number(std::int64_t v) { return JsonNode(v); }
inline JsonNode JsonNode::double_number(double v) { return JsonNode(v); }
inline JsonNode JsonNode::string(std::string v) { return JsonNode(std::move(v)); }
inline JsonNode JsonNode::array(Array v) { return JsonNode(std::move(v)); }
inline JsonNode JsonNode::object(Object v) { return JsonNode(std::move(v)); }

inline constexpr int max_json_depth = 127;

// Reads any strict JSON value (used for free-form documents).
Result<JsonNode, JsonError> parse_json(std::string_view text);
// The same, refusing a text of more than `max_values` values (arrays, objects and members' values
// each count): what the tree costs stays bounded, however small the values are.
Result<JsonNode, JsonError> parse_json(std::string_view text, std::size_t max_values);
// Reads strict JSON whose top-level value must be an object.
Result<JsonNode, JsonError> parse_json_object(std::string_view text);

// Reads the members of one object by name. A name found twice is an error for whoever asks for it;
// names nobody asks for are ignored, repeated or not.
class JsonObjectReader {
public:
    explicit JsonObjectReader(const JsonNode& object) : members_(object.members()) {}

    // The single member called `name`, null when absent, an error when it occurs more than once.
    Result<const JsonNode*, JsonError> find(std::string_view name) const;

    // Typed access. "required": missing is an error. "optional": missing or null gives none.
    // "or_default": missing gives the default, null is an error. A value of the wrong kind is an error.
    Result<std::string, JsonError> required_text(std::string_view name) const;
    Result<std::optional<std::string>, JsonError> optional_text(std::string_view name) const;
    Result<std::string, JsonError> text_or_default(std::string_view name, std::string fallback = {}) const;
    Result<bool, JsonError> required_bool(std::string_view name) const;
    Result<bool, JsonError> bool_or_default(std::string_view name, bool fallback) const;
    Result<Uuid, JsonError> required_uuid(std::string_view name) const;
    Result<std::optional<Uuid>, JsonError> optional_uuid(std::string_view name) const;
    Result<double, JsonError> required_number(std::string_view name) const;
    Result<std::uint64_t, JsonError> required_unsigned(std::string_view name) const;
    Result<std::int64_t, JsonError> required_signed(std::string_view name) const;
    // Any value, null included; missing is an error.
    Result<Json, JsonError> required_value(std::string_view name) const;

private:
    const JsonNode::Object& members_;
};

// The tag of a tagged message: the one "type" member, a string that must be one of `tags`; gives its
// position in `tags`.
Result<std::size_t, JsonError> read_json_tag(const JsonNode& object, std::span<const std::string_view> tags);

}  // namespace corvane
