#pragma once
// Reads the members of one object by kind, keeping the first failure so that a whole message can be
// read in one expression and rejected at the end. Used by the typed message and command readers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace corvane {

class JsonFieldReader {
public:
    explicit JsonFieldReader(const JsonNode& object) : reader_(object) {}

    std::string text(std::string_view name) { return keep(reader_.required_text(name)); }
    std::optional<std::string> optional_text(std::string_view name) { return keep(reader_.optional_text(name)); }
    // Missing gives the empty text; null is rejected.
    std::string text_or_empty(std::string_view name) { return keep(reader_.text_or_default(name)); }
    bool boolean(std::string_view name) { return keep(reader_.required_bool(name)); }
    // Missing gives `fallback`; null is rejected.
    bool boolean_or(std::string_view name, bool fallback) { return keep(reader_.bool_or_default(name, fallback)); }
    Uuid uuid(std::string_view name) { return keep(reader_.required_uuid(name)); }
    std::optional<Uuid> optional_uuid(std::string_view name) { return keep(reader_.optional_uuid(name)); }
    // Any JSON number.
    double f64(std::string_view name) { return keep(reader_.required_number(name)); }
    // Integers only: a fraction or an exponent is rejected.
    std::uint64_t u64(std::string_view name) { return keep(reader_.required_unsigned(name)); }
    std::uint32_t u32(std::string_view name);
    // Any value, null included.
    Json value(std::string_view name) { return keep(reader_.required_value(name)); }
    // The member's node, or null when it is missing (or repeated, which is recorded as the failure).
    const JsonNode* node(std::string_view name) { return keep(reader_.find(name)); }

    // One of `names` as a string; the result is its position.
    template <std::size_t N>
    std::size_t name_of(std::string_view member, const std::array<std::string_view, N>& names) {
        const std::string given = text(member);
        for (std::size_t i = 0; i < N; ++i) {
            if (given == names[i]) return i;
        }
        reject("membro \"" + std::string(member) + "\": valor desconhecido");
        return 0;
    }

    void reject(std::string message) {
        if (!error_) error_ = JsonError{std::move(message)};
    }
    void reject(JsonError error) {
        if (!error_) error_ = std::move(error);
    }
    bool failed() const { return error_.has_value(); }

    template <class T>
    Result<T, JsonError> finish(T value) {
        if (error_) return fail(std::move(*error_));
        return value;
    }

private:
    template <class T>
    T keep(Result<T, JsonError> result) {
        if (result) return std::move(result).value();
        reject(result.take_error());
        return T{};
    }

    JsonObjectReader reader_;
    std::optional<JsonError> error_;
};

inline std::uint32_t JsonFieldReader::u32(std::string_view name) {
    const std::uint64_t value = u64(name);
    if (value > UINT32_MAX) {
        reject("membro \"" + std::string(name) + "\": fora do alcance");
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace corvane
