/*
 * Reads codecs, header extensions and SSRCs out of SDP text and picks the payload type a track
 * sends with. Each parser walks the lines once, using the m= lines to know which media section it
 * is in, and skips lines it cannot read instead of failing. negotiated_codecs yields the list that
 * choose_payload_type searches.
 */
#include "webrtc/payload_type.hpp"

#include <algorithm>
#include <charconv>
#include <map>

namespace corvane {

namespace {

// The lines are views into the text, which must outlive them. Both CRLF and LF endings work, a
// last line without an ending is kept, and a final newline adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The whole text must be the number: "111" gives 111, while "111a", an empty text or a value too
// large for N gives none.
template <class N>
std::optional<N> parse_number(std::string_view text) {
    N value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Runs of spaces count as one separator, so no word is empty.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = text.find(' ');
        words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end);
    }
    return words;
}

}  // namespace

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::uint8_t> choose_payload_type(std::string_view track_mime,
                                                const std::vector<NegotiatedCodec>& codecs) {
    const bool h264 = track_mime == "video/H264";
    // First pass: H.264 must also have packetization-mode=1. With 127 in mode 0 listed before 102
    // in mode 1, the result is 102; for other types the first match wins.
    for (const auto& codec : codecs) {
        if (eq_ignore_ascii_case(codec.mime, track_mime) &&
            (!h264 || codec.fmtp.find("packetization-mode=1") != std::string::npos))
            return codec.payload_type;
    }
    // Second pass, reached with a match only for H.264 whose parameters do not name mode 1.
    for (const auto& codec : codecs) {
        if (eq_ignore_ascii_case(codec.mime, track_mime)) return codec.payload_type;
    }
    return std::nullopt;
}

std::vector<NegotiatedCodec> negotiated_codecs(std::string_view sdp, unsigned mline) {
    // Starts at -1, so the first m= line becomes section 0.
    int section = -1;
    std::string kind;
    std::vector<std::uint8_t> order;
    std::map<std::uint8_t, NegotiatedCodec> by_type;
    for (std::string_view line : split_lines(sdp)) {
        if (line.starts_with("m=")) {
            ++section;
            if (section != static_cast<int>(mline)) continue;
            auto words = split_words(line.substr(2));
            if (words.empty()) continue;
            kind = std::string(words[0]);
            // In "video 9 UDP/TLS/RTP/SAVPF 102 127" words 0 to 2 are kind, port and protocol;
            // payload types start at word 3. They have seven bits, hence the limit of 128.
            for (std::size_t i = 3; i < words.size(); ++i) {
                if (auto pt = parse_number<unsigned>(words[i]); pt && *pt < 128) {
                    order.push_back(static_cast<std::uint8_t>(*pt));
                    by_type[static_cast<std::uint8_t>(*pt)].payload_type = static_cast<std::uint8_t>(*pt);
                }
            }
            continue;
        }
        if (section != static_cast<int>(mline)) continue;
        const bool rtpmap = line.starts_with("a=rtpmap:");
        const bool fmtp = line.starts_with("a=fmtp:");
        if (!rtpmap && !fmtp) continue;
        // 9 and 7 are the lengths of the two prefixes.
        std::string_view rest = line.substr(rtpmap ? 9 : 7);
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) continue;
        auto pt = parse_number<unsigned>(rest.substr(0, space));
        if (!pt || !by_type.contains(static_cast<std::uint8_t>(*pt))) continue;
        NegotiatedCodec& codec = by_type[static_cast<std::uint8_t>(*pt)];
        std::string_view value = rest.substr(space + 1);
        // rtpmap and fmtp fill the same entry, so their order does not matter.
        if (fmtp) {
            codec.fmtp = std::string(value);
            continue;
        }
        // "H264/90000" or "opus/48000/2"
        const auto slash = value.find('/');
        // In a video section "H264/90000" gives "video/H264" at 90000 with channels left at 0;
        // "opus/48000/2" in an audio section gives "audio/opus", 48000 and 2.
        codec.mime = kind + "/" + std::string(value.substr(0, slash));
        if (slash == std::string_view::npos) continue;
        std::string_view rates = value.substr(slash + 1);
        const auto second = rates.find('/');
        codec.clock_rate = parse_number<std::uint32_t>(rates.substr(0, second)).value_or(0);
        if (second != std::string_view::npos)
            codec.channels = parse_number<std::uint16_t>(rates.substr(second + 1)).value_or(0);
    }
    std::vector<NegotiatedCodec> out;
    // The map is sorted by number; `order` restores the preference order of the m= line.
    for (auto pt : order) out.push_back(by_type[pt]);
    return out;
}

std::vector<HeaderExtension> offered_extensions(std::string_view sdp, std::string_view kind) {
    std::vector<HeaderExtension> out;
    bool inside = false;
    bool seen = false;
    for (std::string_view line : split_lines(sdp)) {
        if (line.starts_with("m=")) {
            // The m= line after the matching section ends the search; sections of other kinds
            // before it are passed over.
            if (seen) break;
            auto words = split_words(line.substr(2));
            inside = !words.empty() && words[0] == kind;
            seen = inside;
            continue;
        }
        if (!inside || !line.starts_with("a=extmap:")) continue;
        auto words = split_words(line.substr(9));
        if (words.size() < 2) continue;
        // An id may carry a direction: "4/sendonly" is read as 4.
        if (auto id = parse_number<unsigned>(words[0].substr(0, words[0].find('/'))))
            out.push_back({*id, std::string(words[1])});
    }
    return out;
}

std::vector<AnnouncedSsrc> announced_ssrcs(std::string_view sdp) {
    std::vector<AnnouncedSsrc> out;
    std::string kind;
    for (std::string_view line : split_lines(sdp)) {
        if (line.starts_with("m=")) {
            auto words = split_words(line.substr(2));
            kind = words.empty() ? std::string() : std::string(words[0]);
            continue;
        }
        if (kind.empty() || !line.starts_with("a=ssrc:")) continue;
        auto words = split_words(line.substr(7));
        if (words.empty()) continue;
        auto ssrc = parse_number<std::uint32_t>(words[0]);
        if (!ssrc) continue;
        // An SSRC often has several a=ssrc lines, one per attribute; the first decides its kind.
        if (std::none_of(out.begin(), out.end(), [&](const AnnouncedSsrc& a) { return a.ssrc == *ssrc; }))
            out.push_back({*ssrc, kind});
    }
    return out;
}

std::optional<unsigned> negotiated_extension_id(std::string_view sdp, unsigned mline, std::string_view uri) {
    int section = -1;
    for (std::string_view line : split_lines(sdp)) {
        if (line.starts_with("m=")) {
            ++section;
            continue;
        }
        if (section != static_cast<int>(mline) || !line.starts_with("a=extmap:")) continue;
        auto words = split_words(line.substr(9));
        if (words.size() < 2 || words[1] != uri) continue;
        std::string_view id = words[0].substr(0, words[0].find('/'));
        // The first line with the URI settles the result, even if its id is unreadable.
        return parse_number<unsigned>(id);
    }
    return std::nullopt;
}

}  // namespace corvane
