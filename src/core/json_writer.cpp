/*
 * Builds compact JSON text in one string, either call by call through JsonWriter or from a whole
 * tree through write_json(). Each name or value call first runs before_value(), which places the
 * commas, and then appends its own text; both routes share the same helpers for strings and
 * doubles. A fault does not stop the output: the first one is kept in error_ and writing goes on,
 * so a user of JsonWriter learns of it only from error(). Begin and end calls must be paired, and
 * inside an object each value must follow a key().
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/utf8.hpp"

namespace corvane {

namespace {

// Copies stretches that need no escape in one go: for a"b the loop appends a, then the escaped
// quote, and the append after the loop adds b. Bytes from 0x80 up pass through unchanged, so
// checking the UTF-8 is left to the callers.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
        }
    }
    out.append(text.substr(run_start));
    out += '"';
}

// Recurses once per nesting level and tracks commas in its own local flags, without touching the
// writer's scope stack. The error is set only while empty, so the first fault in writing order is
// the one kept.
void append_tree(std::string& out, const Json& tree, std::string& error) {
    switch (tree.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += tree.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(tree.get<std::uint64_t>());
            break;
        case Json::value_t::number_integer:
            out += std::to_string(tree.get<std::int64_t>());
            break;
        case Json::value_t::number_float:
            append_json_double(out, tree.get<double>());
            break;
        case Json::value_t::string: {
            const auto& s = tree.get_ref<const std::string&>();
            if (!is_valid_utf8(s) && error.empty()) error = "texto com UTF-8 inválido";
            append_escaped(out, s);
            break;
        }
        case Json::value_t::binary:
            if (error.empty()) error = "valor binário não pode ser escrito em JSON";
            out += "null";
            break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : tree) {
                if (!first) out += ',';
                first = false;
                append_tree(out, item, error);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            // The tree keeps its keys in a std::map<std::string>, whose order is the byte order.
            out += '{';
            bool first = true;
            for (const auto& [key, value] : tree.items()) {
                if (!first) out += ',';
                first = false;
                if (!is_valid_utf8(key) && error.empty()) error = "nome com UTF-8 inválido";
                append_escaped(out, key);
                out += ':';
                append_tree(out, value, error);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

// Takes the shortest digits and the power of ten apart, then lays them out again in plain or
// exponent notation. Zero has exponent 0 and comes out as 0.0, and negative zero keeps its sign.
void append_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[64];
    // The longest result has 24 characters (sign, 17 digits, point, e-308), so the buffer always
    // suffices and ec is not checked.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    digits += sci[0];
    // A lone digit, as in 1e+15, has its e at index 1 and no point to skip.
    if (e_pos > 1) digits.append(sci.substr(2, e_pos - 2));  // skip the point
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    if (negative) out += '-';
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            // 0.00012 is 1.2e-04: three zeros after the point, then the digits 12.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_digits) {
                out += digits;
                // 1e+15 has one digit and needs 16, so 15 zeros are added; the .0 keeps the number
                // recognisable as a double.
                out.append(int_digits - digits.size(), '0');
                out += ".0";
            } else {
                // 123.45 has the digits 12345 and exponent 2, so the first three go before the
                // point.
                out.append(digits, 0, int_digits);
                out += '.';
                out.append(digits, int_digits, std::string::npos);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        // The exponent went through an integer, which drops the padding zero of to_chars: 1e-07 is
        // written as 1e-7.
        out += std::to_string(std::abs(exponent));
    }
}

JsonWriter::JsonWriter() { out_.reserve(128); }

// Must run before anything is appended for a name or value. A value right after its key gets no
// comma, because key() has already placed the one for the whole member; at the top level the stack
// is empty and nothing is written.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_in_scope_.empty()) {
        if (!first_in_scope_.back()) out_ += ',';
        first_in_scope_.back() = false;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value(), so that the comma and the cleared flag belong to the enclosing
    // scope, not to the new one.
    first_in_scope_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    // Needs a matching begin call, since popping an empty vector is undefined. The enclosing
    // scope's flag was cleared at the begin, so its next entry gets a comma.
    first_in_scope_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    first_in_scope_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    first_in_scope_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    if (!is_valid_utf8(name) && error_.empty()) error_ = "nome com UTF-8 inválido";
    append_escaped(out_, name);
    out_ += ':';
    // Makes the next before_value() skip the comma, which would otherwise land between the colon
    // and the value.
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    before_value();
    append_json_double(out_, value);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    before_value();
    if (!is_valid_utf8(value) && error_.empty()) error_ = "texto com UTF-8 inválido";
    append_escaped(out_, value);
    return *this;
}

JsonWriter& JsonWriter::uuid(const Uuid& value) { return string(value.to_string()); }

JsonWriter& JsonWriter::value(const Json& tree) {
    before_value();
    append_tree(out_, tree, error_);
    return *this;
}

std::string write_json(const Json& tree) {
    JsonWriter writer;
    writer.value(tree);
    return writer.take();
}

}  // namespace corvane
