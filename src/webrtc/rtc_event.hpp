#pragma once
// What the peer layer reports to its session, on one unbounded channel.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace corvane {

struct RtcEvent {
    struct LocalCandidate {
        Json candidate;  // the RTCIceCandidateInit object
    };
    struct ConnectionState {
        std::string state;  // "Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed"
    };
    struct ChannelOpen {
        std::string label;
    };
    struct ChannelClosed {
        std::string label;
    };
    struct ChannelMessage {
        std::string label;
        std::string text;
    };
    struct RemoteVideoCodec {
        std::string mime;
    };
    struct VideoFrame {
        std::vector<std::uint8_t> data;  // one Annex-B access unit; empty when the frame was given up
        std::uint16_t lost = 0;
    };
    struct VideoEnded {};
    struct RemoteAudio {
        std::vector<std::uint8_t> payload;  // one Opus payload, never empty
        bool gap = false;                   // packets were missed before this one
    };
    struct Error {
        std::string text;
    };

    std::variant<LocalCandidate, ConnectionState, ChannelOpen, ChannelClosed, ChannelMessage, RemoteVideoCodec,
                 VideoFrame, VideoEnded, RemoteAudio, Error>
        value;

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value);
    }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value);
    }
};

// The text of a peer-connection state value (0 to 6); values past the end read as "Unspecified".
const char* connection_state_text(int state);

}  // namespace corvane
