/*
 * Reads single JSON values into C++ types and words what is wrong when they do not fit. A fault
 * pairs a description with the number of body bytes read up to it, and reply_failure_text turns
 * such a pair into a message with line and column. parse_reply_body uses it for a body that does
 * not parse, with the parser's fault as the description. The optional readers accept null and
 * leave anything else to the plain ones.
 */
#include "portal/reply_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace corvane {

namespace {

// A string as a developer reads it: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // `continue` belongs to the for loop, so a character escaped here skips the code below;
        // the default case alone goes on to it.
        switch (byte) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        unsigned code = 0;
        if (byte < 0x20 || byte == 0x7F) {
            code = byte;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // In UTF-8 these characters are C2 followed by a byte equal to the code point, so C2
            // 85 gives 85 in hexadecimal. The increment consumes that second byte, which would
            // otherwise be written again.
            code = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F
        } else {
            out += text[i];
            continue;
        }
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u{%x}", code);
        out += escape;
    }
    return out + "\"";
}

// A floating-point value in plain notation with at least one decimal.
std::string plain_double(double value) {
    // Fixed notation spells out every digit: the largest double has 309 before the point, and the
    // smallest needs over 320 after it.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out(buffer, result.ptr);
    // 100.0 is converted to "100"; the suffix keeps it distinct from an integer in the message.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

// Scalars are shown with their value, arrays and objects by kind only, so a nested reply is not
// copied into the message.
std::string found_value(const JsonNode& node) {
    switch (node.kind()) {
        case JsonNode::Kind::Null: return "null";
        case JsonNode::Kind::Boolean: return node.as_bool() ? "boolean `true`" : "boolean `false`";
        case JsonNode::Kind::Unsigned: return "integer `" + std::to_string(node.as_unsigned()) + "`";
        case JsonNode::Kind::Signed: return "integer `" + std::to_string(node.as_signed()) + "`";
        case JsonNode::Kind::Double: return "floating point `" + plain_double(node.as_double()) + "`";
        case JsonNode::Kind::String: return "string " + debug_quoted(node.as_string());
        case JsonNode::Kind::Array: return "sequence";
        case JsonNode::Kind::Object: return "map";
    }
    return "null";
}

std::string_view syntax_description(JsonSyntaxFault fault) {
    // There is no default case, which lets a compiler warn about a fault added without a text.
    switch (fault) {
        case JsonSyntaxFault::NotAnObject: return "expected value";
        case JsonSyntaxFault::EofWhileParsingValue: return "EOF while parsing a value";
        case JsonSyntaxFault::EofWhileParsingObject: return "EOF while parsing an object";
        case JsonSyntaxFault::EofWhileParsingList: return "EOF while parsing a list";
        case JsonSyntaxFault::EofWhileParsingString: return "EOF while parsing a string";
        case JsonSyntaxFault::ExpectedValue: return "expected value";
        case JsonSyntaxFault::ExpectedIdent: return "expected ident";
        case JsonSyntaxFault::ExpectedColon: return "expected `:`";
        case JsonSyntaxFault::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case JsonSyntaxFault::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case JsonSyntaxFault::KeyMustBeString: return "key must be a string";
        case JsonSyntaxFault::TrailingComma: return "trailing comma";
        case JsonSyntaxFault::TrailingCharacters: return "trailing characters";
        case JsonSyntaxFault::RecursionLimitExceeded: return "recursion limit exceeded";
        case JsonSyntaxFault::InvalidEscape: return "invalid escape";
        case JsonSyntaxFault::InvalidUnicode: return "invalid unicode code point";
        case JsonSyntaxFault::LoneSurrogate: return "lone surrogate in hex escape";
        case JsonSyntaxFault::ControlCharacterInString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case JsonSyntaxFault::InvalidNumber: return "invalid number";
        case JsonSyntaxFault::NumberOutOfRange: return "number out of range";
        case JsonSyntaxFault::TooManyValues: return "too many values";
    }
    return "expected value";
}

}  // namespace

ReplyFault invalid_type(const JsonNode& found, std::string_view expected) {
    // For the string "7" where a number belongs: `invalid type: string "7", expected i64`. The
    // position is the end of the value found.
    return {"invalid type: " + found_value(found) + ", expected " + std::string(expected), found.end_offset()};
}

ReplyFault missing_field(std::string_view name, std::size_t read) {
    // An absent member has no node to take a position from, so the caller supplies the byte count.
    return {"missing field `" + std::string(name) + "`", read};
}

ReplyFault duplicate_field(std::string_view name, std::size_t read) {
    return {"duplicate field `" + std::string(name) + "`", read};
}

ReplyFault invalid_length(std::size_t found, std::string_view record, std::size_t members, std::size_t read) {
    // With 1 found, "struct Group" and 3 members: "invalid length 1, expected struct Group with 3
    // elements".
    return {"invalid length " + std::to_string(found) + ", expected " + std::string(record) + " with " +
                std::to_string(members) + (members == 1 ? " element" : " elements"),
            read};
}

ReplyRead<std::string> read_text(const JsonNode& node) {
    if (!node.is_string()) return fail(invalid_type(node, "a string"));
    return node.as_string();
}

ReplyRead<std::optional<std::string>> read_optional_text(const JsonNode& node) {
    if (node.is_null()) return std::optional<std::string>();
    auto text = read_text(node);
    if (!text) return fail(text.take_error());
    return std::optional<std::string>(std::move(text).value());
}

ReplyRead<std::int64_t> read_i64(const JsonNode& node) {
    switch (node.kind()) {
        case JsonNode::Kind::Signed:
            return node.as_signed();
        case JsonNode::Kind::Unsigned:
            // The cast keeps the value only up to INT64_MAX: 9223372036854775807 passes,
            // 9223372036854775808 fails as an invalid value, not as an invalid type.
            if (node.as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
                return static_cast<std::int64_t>(node.as_unsigned());
            }
            return fail(ReplyFault{"invalid value: " + found_value(node) + ", expected i64", node.end_offset()});
        default:
            // Whole floating-point numbers end here too: 3.0 gives "invalid type: floating point
            // `3.0`, expected i64".
            return fail(invalid_type(node, "i64"));
    }
}

ReplyRead<std::optional<std::int64_t>> read_optional_i64(const JsonNode& node) {
    if (node.is_null()) return std::optional<std::int64_t>();
    auto value = read_i64(node);
    if (!value) return fail(value.take_error());
    return std::optional<std::int64_t>(*value);
}

ReplyRead<bool> read_boolean(const JsonNode& node) {
    if (!node.is_bool()) return fail(invalid_type(node, "a boolean"));
    return node.as_bool();
}

std::string reply_failure_text(std::string_view body, std::string_view description, std::size_t read) {
    // Keeps the loop inside the body when the count exceeds its length.
    read = std::min(read, body.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < read; ++i) {
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return std::string(reply_read_failure_prefix) + std::string(description) + " at line " + std::to_string(line) +
           " column " + std::to_string(read - line_start);
}

Result<JsonNode, std::string> parse_reply_body(std::string_view body) {
    auto root = parse_json(body, portal_reply_value_limit);
    if (root) return std::move(root).value();
    const JsonError& error = root.error();
    // The description may point into the error held by `root`, which lives until the message has
    // been built.
    const std::string_view description =
        error.syntax ? syntax_description(*error.syntax) : std::string_view(error.message);
    return fail(reply_failure_text(body, description, error.read));
}

}  // namespace corvane
