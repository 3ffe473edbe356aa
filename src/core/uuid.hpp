#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random version 4 UUID.
    static Uuid random();

    // Reads the hyphenated form, 32 bare digits, the braced form or the "urn:uuid:" form;
    // hexadecimal digits in either case. Anything else gives none.
    static std::optional<Uuid> parse(std::string_view text);

    // Lower-case hyphenated text, 36 characters.
    std::string to_string() const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool is_nil() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace corvane
