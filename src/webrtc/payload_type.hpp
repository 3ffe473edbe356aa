#pragma once
// The payload type a local track sends with, chosen from the codecs negotiated for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct NegotiatedCodec {
    std::string mime;  // "video/H264", "audio/opus"
    std::uint32_t clock_rate = 0;
    std::uint16_t channels = 0;
    std::string fmtp;
    std::uint8_t payload_type = 0;
};

// Equal length and equal bytes once ASCII capitals are lowered; other bytes compare as they are.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The first codec of the track's MIME type (for "video/H264" preferring one with packetization-mode=1),
// or none when no codec of that type was negotiated.
std::optional<std::uint8_t> choose_payload_type(std::string_view track_mime, const std::vector<NegotiatedCodec>& codecs);

// The codecs of media section `mline` of an SDP text, in the order of its m= line.
std::vector<NegotiatedCodec> negotiated_codecs(std::string_view sdp, unsigned mline);

// The id a media section of an SDP text gives to an RTP header extension ("a=extmap:ID URI").
std::optional<unsigned> negotiated_extension_id(std::string_view sdp, unsigned mline, std::string_view uri);

struct HeaderExtension {
    unsigned id = 0;
    std::string uri;
};

// The header extensions ("a=extmap:ID URI") of the first media section of a kind ("audio", "video").
std::vector<HeaderExtension> offered_extensions(std::string_view sdp, std::string_view kind);

struct AnnouncedSsrc {
    std::uint32_t ssrc = 0;
    std::string kind;  // of its media section: "audio", "video", ...
};

// The SSRCs the media sections of an SDP text announce ("a=ssrc:SSRC ..."), each once.
std::vector<AnnouncedSsrc> announced_ssrcs(std::string_view sdp);

}  // namespace corvane
