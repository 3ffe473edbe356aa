#pragma once
// Statistics of a peer connection, keyed by SSRC: the stack labels streams wrongly under BUNDLE, so the
// kind of each entry comes from the tracks this layer knows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the other side reports about a stream this side sends (its receiver reports).
struct RemoteInboundStatistics {
    std::uint32_t ssrc = 0;
    std::string kind;  // "video", "audio" or "" when the SSRC is not a local track
    double round_trip_time = 0;  // seconds
    double fraction_lost = 0;    // 0 to 1
};

struct InboundStatistics {
    std::uint32_t ssrc = 0;
    std::string kind;
    std::uint64_t packets_received = 0;
    std::uint64_t bytes_received = 0;
    std::int64_t packets_lost = 0;
    double jitter = 0;  // seconds
};

struct OutboundStatistics {
    std::uint32_t ssrc = 0;
    std::string kind;
    std::uint64_t packets_sent = 0;
    std::uint64_t bytes_sent = 0;
};

struct RtcStatistics {
    std::vector<RemoteInboundStatistics> remote_inbound;  // ordered by SSRC
    std::vector<InboundStatistics> inbound;
    std::vector<OutboundStatistics> outbound;

    // The receiver reports about the sent video when there are any, else the first entry, else none.
    const RemoteInboundStatistics* first_remote_inbound() const;
};

}  // namespace corvane
