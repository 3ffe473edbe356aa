/*
 * Converts session descriptions and ICE candidates to JSON and back. The writers cannot fail; the
 * readers check each member they use through required_text and optional_text and return the first
 * error they meet, so a caller gets a complete value or none. The payload functions wrap a written
 * object under the one member name that tells the two kinds of signal apart.
 */
#include "webrtc/session_description.hpp"

#include <array>

namespace corvane {

namespace {

// Indexed by the numeric value of RtcSdpType, so order and length must follow the enum: "answer"
// stands at 3, the value of Answer.
constexpr std::array<const char*, 5> sdp_type_texts = {"Unspecified", "offer", "pranswer", "answer", "rollback"};

Failure<JsonError> json_error(std::string message) { return fail(JsonError{std::move(message)}); }

// The pointer leads into the given object and is good only while that object lives unchanged.
const Json* find_member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A null member counts as present but not text, and so fails here, unlike in optional_text.
Result<std::string, JsonError> required_text(const Json& object, const char* name) {
    const Json* member = find_member(object, name);
    if (member == nullptr) return json_error(std::string("membro \"") + name + "\" ausente");
    if (!member->is_string()) return json_error(std::string("membro \"") + name + "\" não é texto");
    return member->get<std::string>();
}

// Absent and null both succeed with an empty optional; a failure means that the member holds some
// other type.
Result<std::optional<std::string>, JsonError> optional_text(const Json& object, const char* name) {
    const Json* member = find_member(object, name);
    if (member == nullptr || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) return json_error(std::string("membro \"") + name + "\" não é texto");
    return std::optional<std::string>(member->get<std::string>());
}

Json optional_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

const char* sdp_type_text(RtcSdpType type) { return sdp_type_texts[static_cast<std::size_t>(type)]; }

// The match is exact, with case: "offer" gives Offer and "Offer" gives none. "Unspecified" is
// accepted as well.
std::optional<RtcSdpType> parse_sdp_type(std::string_view text) {
    for (std::size_t i = 0; i < sdp_type_texts.size(); ++i) {
        if (text == sdp_type_texts[i]) return static_cast<RtcSdpType>(i);
    }
    return std::nullopt;
}

Json write_session_description(const RtcSessionDescription& description) {
    return Json{{"sdp", description.sdp}, {"type", sdp_type_text(description.type)}};
}

Result<RtcSessionDescription, JsonError> read_session_description(const Json& value) {
    if (!value.is_object()) return json_error("a descrição da sessão não é um objeto JSON");
    // The type is checked before the sdp, so an object that lacks both reports the type.
    auto type_text = required_text(value, "type");
    if (!type_text) return fail(type_text.take_error());
    auto type = parse_sdp_type(*type_text);
    if (!type) return json_error("tipo de descrição desconhecido: " + *type_text);
    auto sdp = required_text(value, "sdp");
    if (!sdp) return fail(sdp.take_error());
    return RtcSessionDescription{*type, std::move(*sdp)};
}

Json write_ice_candidate(const RtcIceCandidateInit& candidate) {
    Json object{{"candidate", candidate.candidate},
                {"sdpMid", optional_or_null(candidate.sdp_mid)},
                {"sdpMLineIndex", candidate.sdp_mline_index ? Json(*candidate.sdp_mline_index) : Json(nullptr)},
                {"usernameFragment", optional_or_null(candidate.username_fragment)}};
    if (candidate.url) object["url"] = *candidate.url;
    return object;
}

Result<RtcIceCandidateInit, JsonError> read_ice_candidate(const Json& value) {
    if (!value.is_object()) return json_error("o candidato ICE não é um objeto JSON");
    RtcIceCandidateInit out;
    auto candidate = required_text(value, "candidate");
    if (!candidate) return fail(candidate.take_error());
    out.candidate = std::move(*candidate);
    auto mid = optional_text(value, "sdpMid");
    if (!mid) return fail(mid.take_error());
    out.sdp_mid = std::move(*mid);
    // Absent or null leaves the index empty. The range is checked before the cast to 16 bits,
    // which would turn 65536 into 0, a valid index of another media section.
    if (const Json* index = find_member(value, "sdpMLineIndex"); index != nullptr && !index->is_null()) {
        const bool in_range = index->is_number_integer() && index->get<std::int64_t>() >= 0 &&
                              index->get<std::int64_t>() <= 65535;
        if (!in_range) return json_error("membro \"sdpMLineIndex\" não é um inteiro de 0 a 65535");
        out.sdp_mline_index = static_cast<std::uint16_t>(index->get<std::int64_t>());
    }
    auto ufrag = optional_text(value, "usernameFragment");
    if (!ufrag) return fail(ufrag.take_error());
    out.username_fragment = std::move(*ufrag);
    auto url = optional_text(value, "url");
    if (!url) return fail(url.take_error());
    out.url = std::move(*url);
    return out;
}

Json description_payload(const RtcSessionDescription& description) {
    return Json{{"description", write_session_description(description)}};
}

Json candidate_payload(const RtcIceCandidateInit& candidate) {
    return Json{{"candidate", write_ice_candidate(candidate)}};
}

}  // namespace corvane
