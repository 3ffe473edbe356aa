#pragma once
// Standard Base64 (RFC 4648 section 4) with padding. The decoder is strict: the length is a multiple
// of four, padding only at the end and at most two, no whitespace, unused bits zero.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace corvane
