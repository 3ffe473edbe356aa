#pragma once
// The host's access code: six symbols that a guest must type, drawn anew for every session.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view ACCESS_CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t ACCESS_CODE_LENGTH = 6;

// A new code from the system's random source.
std::string generate_access_code();

// The code made from one 16-byte random draw: bytes 15 down to 10, each modulo 31 into the alphabet.
std::string access_code_from_draw(const std::array<std::uint8_t, 16>& draw);

// Keeps only ASCII letters and digits, in order, lower-case letters turned to upper case.
std::string normalize_access_code(std::string_view typed);

// Byte-for-byte equality whose time does not depend on where the texts differ.
bool access_codes_equal(std::string_view a, std::string_view b);

}  // namespace corvane
