#pragma once
// Session descriptions and ICE candidates as the JSON values that travel inside signal payloads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvane {

enum class RtcSdpType : std::uint8_t { Unspecified = 0, Offer = 1, Pranswer = 2, Answer = 3, Rollback = 4 };

// "Unspecified", "offer", "pranswer", "answer", "rollback".
const char* sdp_type_text(RtcSdpType type);
std::optional<RtcSdpType> parse_sdp_type(std::string_view text);

struct RtcSessionDescription {
    RtcSdpType type = RtcSdpType::Unspecified;
    std::string sdp;

    bool operator==(const RtcSessionDescription&) const = default;
};

struct RtcIceCandidateInit {
    std::string candidate;  // "candidate:..."
    std::optional<std::string> sdp_mid;
    std::optional<std::uint16_t> sdp_mline_index;
    std::optional<std::string> username_fragment;
    std::optional<std::string> url;

    bool operator==(const RtcIceCandidateInit&) const = default;
};

// {"sdp": ..., "type": ...}
Json write_session_description(const RtcSessionDescription& description);
// An object with "type" and "sdp"; other members are ignored.
Result<RtcSessionDescription, JsonError> read_session_description(const Json& value);

// Absent sdpMid, sdpMLineIndex and usernameFragment are written as null; an absent url is left out.
Json write_ice_candidate(const RtcIceCandidateInit& candidate);
Result<RtcIceCandidateInit, JsonError> read_ice_candidate(const Json& value);

// The two signal payloads: {"description": ...} and {"candidate": ...}.
Json description_payload(const RtcSessionDescription& description);
Json candidate_payload(const RtcIceCandidateInit& candidate);

}  // namespace corvane
