/*
 * Checks messages exchanged with a peer and cleans up text for chat and file names. The validators
 * answer yes or no without changing the message, and kinds without a rule of their own pass. The
 * two cleaning functions decode the text to code points, trim and cut it there, and encode the
 * result again, so their output is valid UTF-8 whatever bytes came in.
 */
#include "transport/peer_checks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/utf8.hpp"

namespace corvane {

namespace {

// Written as ranges because the standard character functions depend on the locale and are
// undefined for negative char values.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A letter followed by letters or digits: "KeyA" and "F5" have the right form, "5F" and "Key-A" do
// not. The empty test comes first because front() needs at least one character.
bool is_valid_key_code(std::string_view code) {
    if (code.empty() || code.size() > KEY_CODE_MAX_LEN || !is_ascii_letter(code.front())) return false;
    for (char c : code.substr(1)) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
    }
    return true;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Covers both blocks of control characters, DEL and punctuation that Windows refuses in names.
// Slash and backslash are not listed because sanitize_file_name has already cut at the last of
// them.
bool is_forbidden_in_file_name(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"': case U'*': case U':': case U'<': case U'>': case U'?': case U'|':
            return true;
        default:
            return false;
    }
}

// Decodes UTF-8; a byte that does not start a valid sequence becomes U+FFFD, so that the result is
// always valid text even for names that came from the file system as raw bytes.
std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Just the length the lead byte suggests. A stray continuation byte such as 0xA9 also gets
        // 2 here and is then refused by the validity check.
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + n > text.size() || !is_valid_utf8(text.substr(i, n))) {
            out.push_back(0xFFFD);
            // Advances one byte, so decoding picks up again at the next valid character: E9
            // followed by "a" gives U+FFFD and then "a".
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte; each further byte adds six. For C3 A9 that is
        // 0x03 shifted left by 6, plus 0x29, which gives 0xE9, "é".
        char32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// The thresholds must match those of append_utf8, because sanitize_file_name relies on this size
// before it appends.
std::size_t utf8_size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

// NaN and infinities are refused for positions and wheel steps; finite values pass whatever their
// size.
bool validate_wire_input(const WireInput& input) {
    if (const auto* p = std::get_if<WireInput::Pointer>(&input.value)) return std::isfinite(p->x) && std::isfinite(p->y);
    if (const auto* w = std::get_if<WireInput::Wheel>(&input.value))
        return std::isfinite(w->delta_x) && std::isfinite(w->delta_y);
    if (const auto* k = std::get_if<WireInput::Key>(&input.value)) return is_valid_key_code(k->code);
    return true;  // Button
}

// Lengths are counted in characters and the limits are inclusive. A chat text needs at least one
// character, while an empty clipboard text is accepted.
bool validate_control_message(const ControlMessage& message) {
    if (const auto* m = std::get_if<ControlMessage::Input>(&message.value)) return validate_wire_input(m->input);
    if (const auto* m = std::get_if<ControlMessage::ClipboardOffer>(&message.value))
        return utf8_length(m->text) <= CLIPBOARD_TEXT_MAX_CHARS;
    if (const auto* m = std::get_if<ControlMessage::Chat>(&message.value)) {
        const std::size_t chars = utf8_length(m->text);
        return chars >= 1 && chars <= CHAT_TEXT_MAX_CHARS;
    }
    return true;
}

// The name and id limits count bytes, not characters. The content of the name is not examined
// here; sanitize_file_name deals with separators and forbidden characters.
bool validate_transfer_message(const TransferMessage& message) {
    if (const auto* m = std::get_if<TransferMessage::Start>(&message.value)) {
        return !m->name.empty() && m->name.size() <= TRANSFER_NAME_MAX_BYTES && m->size <= FILE_SIZE_LIMIT &&
               m->id.size() <= TRANSFER_ID_MAX_BYTES;
    }
    if (const auto* m = std::get_if<TransferMessage::Chunk>(&message.value)) return m->data.size() <= CHUNK_DATA_MAX_LEN;
    return true;
}

std::string trim_chat_text(std::string_view text) {
    const std::vector<char32_t> chars = decode_utf8(text);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    // Cut after trimming, so leading blanks do not use up the allowance. Text made of white space
    // alone ends up empty, which validate_control_message refuses as a chat message.
    end = std::min(end, begin + CHAT_TEXT_MAX_CHARS);
    std::string out;
    for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
    return out;
}

// "../docs/ a:b.txt. " becomes " a:b.txt. " after the cut, "a:b.txt" after trimming white space
// and then dots, and "ab.txt" once the colon is dropped. Leading dots go too, so ".profile"
// becomes "profile".
std::string sanitize_file_name(std::string_view name) {
    // Both separators count on every platform, as the name may come from a system that uses the
    // other one. A name ending in a separator leaves nothing and gets the fallback.
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);

    const std::vector<char32_t> chars = decode_utf8(name);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    while (begin < end && chars[begin] == U'.') ++begin;
    while (end > begin && chars[end - 1] == U'.') --end;

    std::string out;
    std::size_t kept = 0;
    // Both flags follow the characters actually kept, because dropping forbidden ones can expose a
    // bad name after the trimming: ":.:" is left as "." and ": :" as a single space.
    bool blank = true;
    bool dots_only = true;
    for (std::size_t i = begin; i < end && kept < FILE_NAME_MAX_CHARS; ++i) {
        const char32_t c = chars[i];
        if (is_forbidden_in_file_name(c)) continue;
        // Stops instead of skipping, so a shorter character further on cannot slip in after a gap,
        // and no character is split at the byte limit.
        if (out.size() + utf8_size(c) > FILE_NAME_MAX_BYTES) break;
        append_utf8(out, c);
        ++kept;
        blank = blank && is_white_space(c);
        dots_only = dots_only && c == U'.';
    }
    // "." and ".." would name a folder, not a file.
    if (out.empty() || blank || dots_only) return std::string(FALLBACK_FILE_NAME);
    return out;
}

}  // namespace corvane
