#pragma once
// The exact compact JSON writer of the wire format.
//
// Members come in the order the caller writes them; generic trees are written with keys in ascending
// byte order. Strings escape only what RFC 8259 requires (short escapes for \b \t \n \f \r, \u00XX
// with lower-case digits for the other control characters). Doubles use the fewest digits that read
// back exactly: plain notation with at least one decimal when the leading digit's power of ten is in
// -5..15 (3.0, 0.00001, 1000000000000000.0), else d[.ddd]e±X (1e-7, 1.5e+16); non-finite as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/uuid.hpp"

namespace corvane {

class JsonWriter {
public:
    JsonWriter();

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The next member's name; its value follows with one of the value calls.
    JsonWriter& key(std::string_view name);

    JsonWriter& null();
    JsonWriter& boolean(bool value);
    JsonWriter& number(std::uint64_t value);
    JsonWriter& number(std::int64_t value);
    JsonWriter& number(double value);
    JsonWriter& string(std::string_view value);
    JsonWriter& uuid(const Uuid& value);
    JsonWriter& value(const Json& tree);

    // Shorthands: key(name) then the value.
    template <class V>
    JsonWriter& member(std::string_view name, V&& v) {
        key(name);
        return write_value(std::forward<V>(v));
    }

    // The first error met (a string that is not valid UTF-8), or empty.
    const std::string& error() const { return error_; }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    JsonWriter& write_value(bool v) { return boolean(v); }
    JsonWriter& write_value(const char* v) { return string(v); }
    JsonWriter& write_value(std::string_view v) { return string(v); }
    JsonWriter& write_value(const std::string& v) { return string(v); }
    JsonWriter& write_value(const Uuid& v) { return uuid(v); }
    JsonWriter& write_value(const Json& v) { return value(v); }
    JsonWriter& write_value(double v) { return number(v); }
    JsonWriter& write_value(std::uint64_t v) { return number(v); }
    JsonWriter& write_value(std::int64_t v) { return number(v); }
    JsonWriter& write_value(std::uint32_t v) { return number(static_cast<std::uint64_t>(v)); }
    JsonWriter& write_value(std::int32_t v) { return number(static_cast<std::int64_t>(v)); }

    void before_value();

    std::string out_;
    std::vector<bool> first_in_scope_;
    bool after_key_ = false;
    std::string error_;
};

// A generic tree as compact text with sorted keys and the wire format's escapes and doubles.
std::string write_json(const Json& tree);

// Appends one double in the wire format.
void append_json_double(std::string& out, double value);

}  // namespace corvane
