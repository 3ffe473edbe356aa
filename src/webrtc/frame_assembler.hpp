#pragma once
// Rebuilds whole H.264 access units (Annex-B) from the RTP packets of one remote video track.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace corvane {

// One access unit that left the assembler: empty when the frame was given up, with the number of
// packets given up with it (saturating at 65535).
struct AssembledFrame {
    std::vector<std::uint8_t> access_unit;
    std::uint16_t lost = 0;

    bool operator==(const AssembledFrame&) const = default;
};

// The extended (64-bit) number of an RTP sequence number, placed nearest to `highest`.
std::uint64_t unwrap_sequence(std::uint16_t sequence, std::optional<std::uint64_t> highest);

// Appends the Annex-B form of one RTP payload (single NAL unit, STAP-A, FU-A) to an access unit.
class H264Depacketizer {
public:
    // False when the payload is malformed; nothing is appended then.
    bool depacketize(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

private:
    std::vector<std::uint8_t> fragment_;
};

class FrameAssembler {
public:
    // With this many packets buffered the pending frame leaves even with holes.
    static constexpr std::size_t force_emit_packets = 2048;
    // Packets further than this behind the newest sequence number are given up, so that a stream
    // without marker bits cannot grow the buffer without bound.
    static constexpr std::uint64_t max_packet_span = 2 * force_emit_packets;

    // Takes one RTP packet; returns the frames it completes, in order (often none, sometimes several).
    std::vector<AssembledFrame> push_packet(std::uint16_t sequence, std::uint32_t timestamp, bool marker,
                                            std::vector<std::uint8_t> payload);

    std::size_t buffered_packets() const { return packets_.size(); }
    // The extended number that follows the last frame that left, once one has.
    std::optional<std::uint64_t> next_expected() const { return next_expected_; }

private:
    struct BufferedPacket {
        std::uint32_t timestamp;
        bool marker;
        std::vector<std::uint8_t> payload;
    };

    bool frame_ready(std::uint64_t start, std::uint64_t end) const;
    std::optional<AssembledFrame> emit_frame(std::uint64_t start, std::uint64_t end);
    void drop_stale_packets();

    std::optional<std::uint64_t> highest_;
    std::optional<std::uint64_t> next_expected_;
    std::map<std::uint64_t, BufferedPacket> packets_;
    std::uint64_t stale_lost_ = 0;  // given up by the span bound, reported with the next frame
};

}  // namespace corvane
