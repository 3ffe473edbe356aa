/*
 * Makes, reads and prints UUIDs as 16 bytes in the order of their text. Parsing picks the form by
 * length alone, strips any wrapper and hands the rest to one shared digit reader.
 */
#include "core/uuid.hpp"

#include "core/random.hpp"

namespace corvane {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hexadecimal digits, with hyphens exactly where `hyphenated` puts them.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    // Nothing here checks bounds: the caller must pass exactly 36 characters when `hyphenated`, 32
    // otherwise.
    std::array<std::uint8_t, 16> bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens stand before bytes 4, 6, 8 and 10, which is at text offsets 8, 13, 18 and 23.
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int hi = hex_value(text[pos]);
        const int lo = hex_value(text[pos + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "aF" gives 10 and 15, hence 0xAF.
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return Uuid(bytes);
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> b;
    fill_random(b);
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // binary 10: 0xFF turns into 0x4F and 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    switch (text.size()) {
        case 36:
            return parse_digits(text, true);
        case 32:
            return parse_digits(text, false);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_digits(text.substr(1, 36), true);
        // 9 characters of prefix plus the 36 of the hyphenated form; the prefix must be in lower
        // case.
        case 45:
            if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
            return parse_digits(text.substr(9), true);
        default:
            return std::nullopt;
    }
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0x0F];
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_) {
        if (b != 0) return false;
    }
    return true;
}

}  // namespace corvane
