/*
 * Finds the first place where a byte string stops being valid UTF-8 and describes it in
 * Portuguese. describe_utf8_error steps from sequence to sequence, and check_sequence judges the
 * one that starts at the given index.
 */
#include "webrtc/utf8_error.hpp"

#include <cstdint>

namespace corvane {

namespace {

struct SequenceCheck {
    std::size_t valid = 0;        // length of the valid sequence, 0 when invalid
    std::size_t bad_length = 0;   // when invalid: bytes of the longest valid prefix (at least 1)
    bool incomplete = false;      // when invalid: the bytes end inside an otherwise valid prefix
};

// Index i must lie inside the text. With E2 82 at the end the third byte is missing, which gives
// bad_length 2 and incomplete; E2 28 fails at the second byte, which gives bad_length 1.
SequenceCheck check_sequence(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return {1, 0, false};
    std::size_t length = 0;
    // Bounds of the second byte only. They are narrowed below for four leads: E0 and F0 to refuse
    // overlong forms, ED to refuse surrogates, F4 to stay within U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 and anything above F4 can never start a sequence.
        return {0, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return {0, k, true};
        const std::uint8_t b = byte(i + k);
        const bool ok = k == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
        if (!ok) return {0, k, false};
    }
    return {length, 0, false};
}

}  // namespace

std::optional<std::string> describe_utf8_error(std::string_view bytes) {
    // A valid sequence moves the index by 1 to 4 bytes, so the loop ends. The index in the
    // messages counts bytes from 0, not characters.
    for (std::size_t i = 0; i < bytes.size();) {
        const SequenceCheck check = check_sequence(bytes, i);
        if (check.valid > 0) {
            i += check.valid;
            continue;
        }
        if (check.incomplete) return "sequência UTF-8 incompleta a partir do índice " + std::to_string(i);
        return "sequência UTF-8 inválida de " + std::to_string(check.bad_length) + " byte(s) a partir do índice " +
               std::to_string(i);
    }
    return std::nullopt;
}

}  // namespace corvane
