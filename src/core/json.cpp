/*
 * Turns JSON text into a JsonNode tree under strict rules and reads typed members out of parsed
 * objects. The parser is a recursive descent over one shared position: a step that fails returns
 * false and leaves the first fault in error_, which parse_document hands to the caller. The member
 * readers all go through find, so a repeated name is refused when it is looked up, not while
 * parsing. The number kind chosen by parse_number decides later what the integer readers accept.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/utf8.hpp"

namespace corvane {

namespace {

// Good for one parse only, since the position, the value budget and the error are never reset. It
// holds a view, so the text must outlive the call to parse_document.
class StrictParser {
public:
    explicit StrictParser(std::string_view text, std::size_t max_values = SIZE_MAX)
        : text_(text), values_left_(max_values) {}

    Result<JsonNode, JsonError> parse_document(bool object_only) {
        skip_whitespace();
        // Empty or blank text is caught here too, because peek() gives '\0' at the end: it is
        // reported as NotAnObject, not as an early end.
        if (object_only && peek() != '{') {
            return fail(JsonError("o texto não é um objeto JSON", JsonSyntaxFault::NotAnObject, bytes_read()));
        }
        JsonNode root;
        // The root has depth 1. Dereferencing error_ relies on a rule for the whole parser:
        // nothing returns false without having gone through set_error.
        if (!parse_value(root, 1)) return fail(std::move(*error_));
        skip_whitespace();
        // Without this check `{} x` would be accepted as `{}`.
        if (pos_ != text_.size()) {
            return fail(JsonError("dados após o valor JSON", JsonSyntaxFault::TrailingCharacters, bytes_read()));
        }
        return root;
    }

private:
    // The bytes looked at so far: up to and with the one at the current position.
    std::size_t bytes_read() const { return std::min(pos_ + 1, text_.size()); }

    bool at_end() const { return pos_ >= text_.size(); }

    // Keeps only the first fault and always returns false, so that callers can write `return
    // set_error(...)`. The position in the message is a zero-based byte offset, while bytes_read()
    // includes the byte there: a fault on the first byte gives position 0 and one byte read.
    bool set_error(JsonSyntaxFault fault, const char* what) {
        if (!error_) {
            error_ = JsonError(std::string(what) + " (posição " + std::to_string(pos_) + ")", fault, bytes_read());
        }
        return false;
    }

    // A fault found where the text may simply have ended too early.
    bool set_error_or_eof(JsonSyntaxFault fault, JsonSyntaxFault eof_fault, const char* what) {
        return set_error(at_end() ? eof_fault : fault, at_end() ? "fim do texto antes do fim do valor" : what);
    }

    // The '\0' given at the end starts no token, so callers can compare without a bounds check. A
    // real NUL byte in the text looks the same; at_end() tells the two apart.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    void skip_whitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Stops at the first character that differs: `trx` is ExpectedIdent at the x, `tr` is
    // EofWhileParsingValue. What follows the word is left to the caller, so in `truex` the x is
    // refused as trailing data.
    bool consume_literal(std::string_view word) {
        for (const char c : word) {
            if (peek() != c) {
                return set_error_or_eof(JsonSyntaxFault::ExpectedIdent, JsonSyntaxFault::EofWhileParsingValue,
                                        "palavra inválida");
            }
            ++pos_;
        }
        return true;
    }

    bool parse_value(JsonNode& out, int depth) {
        if (!parse_bare_value(out, depth)) return false;
        // Set last, because the bare parser assigns the whole node. The offset is one past the
        // value's last byte: in `[1, 22]` the item 22 ends at 6.
        out.set_end_offset(pos_);
        return true;
    }

    bool parse_bare_value(JsonNode& out, int depth) {
        skip_whitespace();
        // Every value spends one unit, containers and the root included, but member names do not.
        // `[1,2]` needs a budget of three; with two, the fault is raised at the 2.
        if (values_left_ == 0) return set_error(JsonSyntaxFault::TooManyValues, "valores demais");
        --values_left_;
        switch (peek()) {
            case '{':
                return parse_object(out, depth);
            case '[':
                return parse_array(out, depth);
            case '"': {
                std::string s;
                if (!parse_string(s)) return false;
                out = JsonNode::string(std::move(s));
                return true;
            }
            case 't':
                if (!consume_literal("true")) return false;
                out = JsonNode::boolean(true);
                return true;
            case 'f':
                if (!consume_literal("false")) return false;
                out = JsonNode::boolean(false);
                return true;
            case 'n':
                if (!consume_literal("null")) return false;
                out = JsonNode();
                return true;
            default:
                // Takes everything that starts no other value, so a stray character such as `}` or
                // `,` is reported from there as ExpectedValue.
                return parse_number(out);
        }
    }

    bool parse_object(JsonNode& out, int depth) {
        // Bounds the recursion, and with it the stack that hostile nesting could use. Only
        // containers are checked, so a scalar may sit one level below the deepest one allowed.
        if (depth > max_json_depth) return set_error(JsonSyntaxFault::RecursionLimitExceeded, "aninhamento profundo demais");
        ++pos_;  // '{'
        JsonNode::Object members;
        skip_whitespace();
        if (peek() == '}') {
            ++pos_;
            out = JsonNode::object(std::move(members));
            return true;
        }
        while (true) {
            skip_whitespace();
            if (peek() != '"') {
                // With members already read, the loop gets back here only after a comma, so a '}'
                // now means `{"a":1,}`. In `{,}` there are no members yet and the fault is
                // KeyMustBeString.
                if (!members.empty() && peek() == '}') {
                    return set_error(JsonSyntaxFault::TrailingComma, "vírgula antes de '}'");
                }
                return set_error_or_eof(JsonSyntaxFault::KeyMustBeString, JsonSyntaxFault::EofWhileParsingObject,
                                        "nome de membro esperado");
            }
            JsonMember member;
            if (!parse_string(member.name)) return false;
            // One past the closing quote of the name, before any whitespace or colon.
            member.name_end = pos_;
            skip_whitespace();
            if (peek() != ':') {
                return set_error_or_eof(JsonSyntaxFault::ExpectedColon, JsonSyntaxFault::EofWhileParsingObject,
                                        "':' esperado");
            }
            ++pos_;
            if (!parse_value(member.value, depth + 1)) return false;
            // Repeated names are kept in text order. JsonObjectReader::find refuses them on
            // lookup, and to_json lets the last one win.
            members.push_back(std::move(member));
            skip_whitespace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                out = JsonNode::object(std::move(members));
                return true;
            }
            return set_error_or_eof(JsonSyntaxFault::ExpectedObjectCommaOrEnd, JsonSyntaxFault::EofWhileParsingObject,
                                    "',' ou '}' esperado");
        }
    }

    // Text that ends after `[` or after a comma is reported by parse_value as
    // EofWhileParsingValue; EofWhileParsingList is for an end after a complete item, as in `[1`.
    bool parse_array(JsonNode& out, int depth) {
        if (depth > max_json_depth) return set_error(JsonSyntaxFault::RecursionLimitExceeded, "aninhamento profundo demais");
        ++pos_;  // '['
        JsonNode::Array items;
        skip_whitespace();
        if (peek() == ']') {
            ++pos_;
            out = JsonNode::array(std::move(items));
            return true;
        }
        while (true) {
            skip_whitespace();
            // As in parse_object, items can be non-empty here only after a comma. The test must
            // come before parse_value, which would report the ']' as ExpectedValue.
            if (!items.empty() && peek() == ']') return set_error(JsonSyntaxFault::TrailingComma, "vírgula antes de ']'");
            JsonNode item;
            if (!parse_value(item, depth + 1)) return false;
            items.push_back(std::move(item));
            skip_whitespace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                out = JsonNode::array(std::move(items));
                return true;
            }
            return set_error_or_eof(JsonSyntaxFault::ExpectedListCommaOrEnd, JsonSyntaxFault::EofWhileParsingList,
                                    "',' ou ']' esperado");
        }
    }

    // Reads exactly four digits, shifting in four bits for each, so `00e9` gives 0xE9. A bad digit
    // is not consumed, which leaves the error position on it.
    bool read_hex4(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return set_error(JsonSyntaxFault::EofWhileParsingString, "escape \\u incompleto");
            const char c = text_[pos_];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return set_error(JsonSyntaxFault::InvalidEscape, "escape \\u inválido");
            ++pos_;
        }
        return true;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate; parse_string has ruled those out.
    // The leading byte carries the high bits and each following byte six more: 0xE9 becomes C3 A9,
    // from 0xC0 | 3 and 0x80 | 0x29.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Must be called with the position on the opening quote, and appends to `out` without clearing
    // it. On success the position is just past the closing quote.
    bool parse_string(std::string& out) {
        ++pos_;  // opening quote
        while (true) {
            // Copy the run up to the next quote, escape or control character in one go.
            const std::size_t start = pos_;
            while (pos_ < text_.size()) {
                const unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            const std::string_view run = text_.substr(start, pos_ - start);
            // Checking run by run cannot split a character, since a run stops only at ASCII bytes
            // and those never occur inside a multi-byte sequence. The error position is the end of
            // the run, not the offending byte.
            if (!is_valid_utf8(run)) return set_error(JsonSyntaxFault::InvalidUnicode, "UTF-8 inválido");
            out.append(run);
            if (at_end()) return set_error(JsonSyntaxFault::EofWhileParsingString, "texto sem fim");
            // The scan stopped before the end, so anything but a quote or backslash is a raw byte
            // below 0x20, such as an unescaped newline.
            if (text_[pos_] != '"' && text_[pos_] != '\\') {
                return set_error(JsonSyntaxFault::ControlCharacterInString, "caractere de controle em texto");
            }
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (at_end()) return set_error(JsonSyntaxFault::EofWhileParsingString, "escape incompleto");
            const char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!read_hex4(cp)) return false;
                    // A low half may only follow a high one, and the branch below consumes that
                    // pair whole, so one met here stands alone.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error(JsonSyntaxFault::LoneSurrogate, "substituto isolado");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        // substr shortens its result near the end and cannot throw, as the
                        // position never exceeds the size. Text that ends here is therefore a
                        // LoneSurrogate, not an early end.
                        if (text_.substr(pos_, 2) != "\\u") return set_error(JsonSyntaxFault::LoneSurrogate, "substituto isolado");
                        pos_ += 2;
                        if (!read_hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return set_error(JsonSyntaxFault::LoneSurrogate, "substituto isolado");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    // Steps back so that the error position is the unknown escape letter and not
                    // the byte after it.
                    --pos_;
                    return set_error(JsonSyntaxFault::InvalidEscape, "escape inválido");
            }
        }
    }

    // Walks the JSON number grammar first and converts afterwards, because from_chars alone would
    // accept forms JSON forbids, such as leading zeros.
    bool parse_number(JsonNode& out) {
        const std::size_t start = pos_;
        bool negative = false;
        bool integral = true;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
        // A leading zero ends the integer part. In `01` the number is 0, and the 1 is then refused
        // by whoever expects a comma, a closing bracket or the end.
        if (peek() == '0') {
            ++pos_;
        } else if (digit()) {
            while (digit()) ++pos_;
        } else if (negative) {
            // After a minus sign it is a broken number; without one, as in the next branch, no
            // value has started at all.
            return set_error_or_eof(JsonSyntaxFault::InvalidNumber, JsonSyntaxFault::EofWhileParsingValue,
                                    "número inválido");
        } else {
            return set_error_or_eof(JsonSyntaxFault::ExpectedValue, JsonSyntaxFault::EofWhileParsingValue,
                                    "valor inválido");
        }
        if (peek() == '.') {
            integral = false;
            ++pos_;
            if (!digit()) {
                return set_error_or_eof(JsonSyntaxFault::InvalidNumber, JsonSyntaxFault::EofWhileParsingValue,
                                        "número inválido");
            }
            while (digit()) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digit()) {
                return set_error_or_eof(JsonSyntaxFault::InvalidNumber, JsonSyntaxFault::EofWhileParsingValue,
                                        "número inválido");
            }
            while (digit()) ++pos_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // A fraction or exponent rules out the integer kinds even for whole values: `1.0` and
        // `1e3` become Double, which required_unsigned and required_signed refuse.
        if (integral) {
            // Whole numbers stay exact where they fit, as in the generic tree.
            if (negative) {
                // A minus sign always leads to Signed when the value fits, so `-0` is Signed and
                // required_unsigned refuses it.
                std::int64_t v;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = JsonNode::signed_number(v);
                    return true;
                }
            } else {
                std::uint64_t v;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = JsonNode::unsigned_number(v);
                    return true;
                }
            }
        }
        // Integers too large for 64 bits also arrive here and lose precision:
        // 18446744073709551616, one above the unsigned maximum, becomes a Double.
        double d;
        auto r = std::from_chars(first, last, d);
        // Refuses what a double cannot hold, such as `1e400`, so no infinity gets into the tree.
        if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d)) {
            return set_error(JsonSyntaxFault::NumberOutOfRange, "número fora do alcance");
        }
        out = JsonNode::double_number(d);
        return true;
    }

    std::string_view text_;
    std::size_t values_left_;
    std::size_t pos_ = 0;
    std::optional<JsonError> error_;
};

// Names the member in the message, which carries no text position because the readers work on the
// finished tree.
Failure<JsonError> member_error(std::string_view name, const char* what) {
    return fail(JsonError{std::string("membro \"") + std::string(name) + "\": " + what});
}

}  // namespace

// Integers beyond 2^53 may be rounded. The 0.0 for other kinds cannot be told from a real zero, so
// check the kind first, as required_number does.
double JsonNode::to_double() const {
    switch (kind()) {
        case Kind::Unsigned: return static_cast<double>(as_unsigned());
        case Kind::Signed: return static_cast<double>(as_signed());
        case Kind::Double: return as_double();
        default: return 0.0;
    }
}

// Makes a deep copy, recursing once per nesting level; for a parsed tree max_json_depth bounds
// that. End offsets are not carried over.
Json JsonNode::to_json() const {
    switch (kind()) {
        case Kind::Null: return nullptr;
        case Kind::Boolean: return as_bool();
        case Kind::Unsigned: return as_unsigned();
        case Kind::Signed: return as_signed();
        case Kind::Double: return as_double();
        case Kind::String: return as_string();
        case Kind::Array: {
            Json out = Json::array();
            for (const auto& item : items()) out.push_back(item.to_json());
            return out;
        }
        case Kind::Object: {
            Json out = Json::object();
            // Assigning through the name lets the last of several equal names win: `{"a":1,"a":2}`
            // gives a = 2.
            for (const auto& m : members()) out[m.name] = m.value.to_json();
            return out;
        }
    }
    // Reached only for a kind outside the enumeration, since each case above returns.
    return nullptr;
}

Result<JsonNode, JsonError> parse_json(std::string_view text) { return StrictParser(text).parse_document(false); }

Result<JsonNode, JsonError> parse_json(std::string_view text, std::size_t max_values) {
    return StrictParser(text, max_values).parse_document(false);
}

Result<JsonNode, JsonError> parse_json_object(std::string_view text) {
    return StrictParser(text).parse_document(true);
}

// Has three outcomes: a node, a null pointer as success when the name is absent, or an error when
// it occurs twice. Callers must test the Result before the pointer. The scan goes on after a
// match, since only that reveals a repeat. The pointer refers into the members and must not
// outlive them.
Result<const JsonNode*, JsonError> JsonObjectReader::find(std::string_view name) const {
    const JsonNode* found = nullptr;
    for (const auto& m : members_) {
        if (m.name != name) continue;
        if (found != nullptr) return member_error(name, "repetido");
        found = &m.value;
    }
    return found;
}

Result<std::string, JsonError> JsonObjectReader::required_text(std::string_view name) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    if (*node == nullptr) return member_error(name, "ausente");
    // A member that is present but null fails here as not being text, while an absent one fails
    // above.
    if (!(*node)->is_string()) return member_error(name, "não é texto");
    return (*node)->as_string();
}

Result<std::optional<std::string>, JsonError> JsonObjectReader::optional_text(std::string_view name) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    // Absent and null count as the same here, unlike in text_or_default.
    if (*node == nullptr || (*node)->is_null()) return std::optional<std::string>();
    if (!(*node)->is_string()) return member_error(name, "não é texto");
    return std::optional<std::string>((*node)->as_string());
}

Result<std::string, JsonError> JsonObjectReader::text_or_default(std::string_view name, std::string fallback) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    // Only an absent member takes the fallback; an explicit null falls through and is refused as
    // not being text.
    if (*node == nullptr) return fallback;
    if (!(*node)->is_string()) return member_error(name, "não é texto");
    return (*node)->as_string();
}

Result<bool, JsonError> JsonObjectReader::required_bool(std::string_view name) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    if (*node == nullptr) return member_error(name, "ausente");
    if (!(*node)->is_bool()) return member_error(name, "não é booleano");
    return (*node)->as_bool();
}

Result<bool, JsonError> JsonObjectReader::bool_or_default(std::string_view name, bool fallback) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    // As in text_or_default, null does not count as absent.
    if (*node == nullptr) return fallback;
    if (!(*node)->is_bool()) return member_error(name, "não é booleano");
    return (*node)->as_bool();
}

Result<Uuid, JsonError> JsonObjectReader::required_uuid(std::string_view name) const {
    auto text = required_text(name);
    if (!text) return fail(text.take_error());
    auto uuid = Uuid::parse(*text);
    if (!uuid) return member_error(name, "UUID inválido");
    return *uuid;
}

// Absent and null give an empty optional through optional_text, but text that is no UUID is still
// an error and not an empty result.
Result<std::optional<Uuid>, JsonError> JsonObjectReader::optional_uuid(std::string_view name) const {
    auto text = optional_text(name);
    if (!text) return fail(text.take_error());
    if (!text->has_value()) return std::optional<Uuid>();
    auto uuid = Uuid::parse(**text);
    if (!uuid) return member_error(name, "UUID inválido");
    return std::optional<Uuid>(*uuid);
}

// Accepts all three number kinds, so a large integer may come back rounded by to_double().
Result<double, JsonError> JsonObjectReader::required_number(std::string_view name) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    if (*node == nullptr) return member_error(name, "ausente");
    if (!(*node)->is_number()) return member_error(name, "não é número");
    return (*node)->to_double();
}

Result<std::uint64_t, JsonError> JsonObjectReader::required_unsigned(std::string_view name) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    if (*node == nullptr) return member_error(name, "ausente");
    // Tests the exact kind, so a negative number, `1.0` and `-0` are all refused instead of
    // converted.
    if ((*node)->kind() != JsonNode::Kind::Unsigned) return member_error(name, "não é inteiro sem sinal");
    return (*node)->as_unsigned();
}

Result<std::int64_t, JsonError> JsonObjectReader::required_signed(std::string_view name) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    if (*node == nullptr) return member_error(name, "ausente");
    if ((*node)->kind() == JsonNode::Kind::Signed) return (*node)->as_signed();
    // Non-negative integers are parsed as Unsigned, so `5` arrives this way and not as Signed. The
    // limit keeps the cast exact: 9223372036854775807 passes, and one more is refused.
    if ((*node)->kind() == JsonNode::Kind::Unsigned && (*node)->as_unsigned() <= INT64_MAX)
        return static_cast<std::int64_t>((*node)->as_unsigned());
    return member_error(name, "não é inteiro");
}

// Null is a value here: `{"a":null}` gives a null Json, and only an absent member is an error.
Result<Json, JsonError> JsonObjectReader::required_value(std::string_view name) const {
    auto node = find(name);
    if (!node) return fail(node.take_error());
    if (*node == nullptr) return member_error(name, "ausente");
    return (*node)->to_json();
}

// Returns the index in `tags` of the object's "type" text, so the order of `tags` is part of the
// contract with the caller. With tags {"a", "b"}, an object `{"type":"b"}` gives 1. A missing,
// repeated or non-text "type" keeps the error from required_text.
Result<std::size_t, JsonError> read_json_tag(const JsonNode& object, std::span<const std::string_view> tags) {
    if (!object.is_object()) return fail(JsonError{"não é um objeto"});
    auto tag = JsonObjectReader(object).required_text("type");
    if (!tag) return fail(tag.take_error());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (*tag == tags[i]) return i;
    }
    return fail(JsonError{"tipo desconhecido: " + *tag});
}

}  // namespace corvane
