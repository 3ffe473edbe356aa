/*
 * Checks the way from RTP packets to video frames, plus the gap flags for audio. The tests climb
 * in layers: sequence numbers widened past 16 bits, single payloads turned into Annex-B, then
 * whole packet series through FrameAssembler with its loss counts and buffer limits. Most tests
 * walk a table and give each case a fresh object, because depacketizer, assembler and tracker
 * carry state from one packet to the next. The helpers annexb, nal and push_all build the inputs
 * and the expected output.
 */
#include "webrtc/frame_assembler.hpp"

#include <gtest/gtest.h>

#include "webrtc/audio_gap.hpp"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts a four-byte start code before each unit. An empty unit still leaves a bare start code,
// which is what the STAP-A case with a zero size expects.
Bytes annexb(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A single-NAL payload (type 1) carrying `tag`.
Bytes nal(std::uint8_t tag) { return {0x41, tag, 0xEE}; }

// The count starts one cycle up: a first 5 becomes 65536 + 5 = 65541, which leaves room for older
// packets below it. From 65541, the number 65534 could mean 65534 (7 behind) or 131070 (65529
// ahead), and the nearer one wins. An exact tie of 32768 goes behind.
TEST(UnwrapSequence, PlacesEachNumberNearestToTheHighest) {
    struct Case {
        std::uint16_t sequence;
        std::optional<std::uint64_t> highest;
        std::uint64_t expected;
    } cases[] = {
        {5, std::nullopt, 65541},
        {65534, 65541, 65534},            // 7 behind, not 131070
        {0, 131071, 131072},              // wrap-around continues the count
        {32767, 65536, 65536 + 32767},    // just under half a cycle ahead
        {32768, 65536, 32768},            // exactly half a cycle: placed behind
        {100, 65536 + 100, 65536 + 100},  // the same number
    };
    for (const auto& c : cases) EXPECT_EQ(unwrap_sequence(c.sequence, c.highest), c.expected) << c.sequence;
}

// The low five bits of the first byte give the type: 0x18 is 24 (STAP-A, two-byte sizes before
// each unit), 0x7C is 28 (FU-A). An FU-A unit gets its header back from two bytes: 0x7C & 0x60
// gives 0x60, 0xC5 & 0x1F gives 5, together 0x65. With 0xFC the top bit is masked away and the
// result is the same.
TEST(H264Depacketizer, TurnsEachPayloadFormIntoAnnexB) {
    struct Case {
        const char* name;
        Bytes payload;
        bool ok;
        Bytes output;
    } cases[] = {
        {"single NAL", {0x65, 0xAA, 0xBB}, true, annexb({{0x65, 0xAA, 0xBB}})},
        {"one byte", {0x65}, false, {}},
        {"empty", {}, false, {}},
        {"access unit delimiter", {0x09, 0xF0}, true, annexb({{0x09, 0xF0}})},
        {"two bytes of another type", {0x41, 0x00}, false, {}},
        {"STAP-A", {0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x01, 0x68}, true, annexb({{0x67, 0x42}, {0x68}})},
        {"STAP-A with a zero size", {0x18, 0x00, 0x00, 0x00, 0x01, 0x68}, true, annexb({{}, {0x68}})},
        {"STAP-A size cut after one byte", {0x18, 0x00, 0x01, 0x67, 0x00}, false, {}},
        {"STAP-A size past the end", {0x18, 0x00, 0x05, 0x67, 0x42}, false, {}},
        {"FU-A start and end at once", {0x7C, 0xC5, 0xAA, 0xBB}, true, annexb({{0x65, 0xAA, 0xBB}})},
        {"FU-A keeps NRI, drops F", {0xFC, 0x45, 0x01}, true, annexb({{0x65, 0x01}})},
        {"type 0", {0x00, 0x01, 0x02}, false, {}},
        {"type 25", {0x19, 0x01, 0x02}, false, {}},
        {"type 26", {0x1A, 0x01, 0x02}, false, {}},
        {"type 27", {0x1B, 0x01, 0x02}, false, {}},
        {"type 29", {0x1D, 0x01, 0x02}, false, {}},
        {"type 30", {0x1E, 0x01, 0x02}, false, {}},
        {"type 31", {0x1F, 0x01, 0x02}, false, {}},
    };
    for (const auto& c : cases) {
        H264Depacketizer depacketizer;
        Bytes out;
        EXPECT_EQ(depacketizer.depacketize(c.payload, out), c.ok) << c.name;
        // The output is compared for refused payloads too. In the STAP-A cut after one size byte,
        // the first unit was complete, yet nothing of it may be left in the output.
        EXPECT_EQ(out, c.output) << c.name;
    }
}

TEST(H264Depacketizer, JoinsFuAFragmentsUpToTheEndBit) {
    H264Depacketizer depacketizer;
    Bytes out;
    // The second byte carries the start bit 0x80, the end bit 0x40 and the type 5. The
    // depacketizer holds the pieces itself, so the output stays empty until 0x45 brings the end
    // bit.
    EXPECT_TRUE(depacketizer.depacketize(Bytes{0x7C, 0x85, 0x01, 0x02}, out));  // start
    EXPECT_TRUE(depacketizer.depacketize(Bytes{0x7C, 0x05, 0x03}, out));        // middle
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(depacketizer.depacketize(Bytes{0x7C, 0x45, 0x04}, out));  // end
    EXPECT_EQ(out, annexb({{0x65, 0x01, 0x02, 0x03, 0x04}}));
}

struct Packet {
    std::uint16_t sequence;
    std::uint32_t timestamp;
    bool marker;
    Bytes payload;
};

// Pushes packets and returns, per push, the frames that came out.
std::vector<std::vector<AssembledFrame>> push_all(FrameAssembler& assembler, const std::vector<Packet>& packets) {
    // One entry per push, empty ones included, so a case fixes at which packet a frame leaves and
    // not just that it does.
    std::vector<std::vector<AssembledFrame>> out;
    for (const auto& p : packets) out.push_back(assembler.push_packet(p.sequence, p.timestamp, p.marker, p.payload));
    return out;
}

TEST(FrameAssembler, ReleasesFramesInOrderWithTheirLossCounts) {
    using Frames = std::vector<AssembledFrame>;
    // An empty access unit with a count stands for a frame given up. In the second case 104 is
    // missing: 105 ends the frame but nothing leaves until 107 completes the next one, then the
    // loss of 1 comes first. When joined in mid-frame, 10 and 11 never get a marker, so they count
    // as 2 lost on the frame that 13 completes.
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Frames> after_each;
    } cases[] = {
        {"reordered first frame",
         {{100, 1, false, nal(0)}, {102, 1, true, nal(2)}, {101, 1, false, nal(1)}, {101, 1, false, nal(9)}},
         {{}, {}, {{annexb({nal(0), nal(1), nal(2)}), 0}}, {}}},
        {"a lost packet is known once the next frame ends",
         {{103, 1, false, nal(3)}, {105, 1, true, nal(5)}, {106, 2, false, nal(6)}, {107, 2, true, nal(7)}},
         {{}, {}, {}, {{{}, 1}, {annexb({nal(6), nal(7)}), 0}}}},
        {"joined in mid-frame",
         {{10, 1, false, nal(0)}, {11, 1, false, nal(1)}, {12, 2, false, nal(2)}, {13, 2, true, nal(3)}},
         {{}, {}, {}, {{annexb({nal(2), nal(3)}), 2}}}},
        {"a malformed payload with nothing missing is given up as one lost",
         {{1, 1, false, nal(1)}, {2, 1, true, {0x1E, 0x00, 0x00}}},
         {{}, {{{}, 1}}}},
        {"FU-A fragments without an end bit give nothing",
         {{1, 1, false, {0x7C, 0x85, 0x01}}, {2, 1, true, {0x7C, 0x05, 0x02}}},
         {{}, {}}},
        {"packets without a marker are never released",
         {{1, 1, false, nal(1)}, {2, 1, false, nal(2)}, {3, 2, false, nal(3)}},
         {{}, {}, {}}},
        {"wrap-around inside a frame",
         {{65534, 7, false, nal(1)}, {65535, 7, false, nal(2)}, {0, 7, true, nal(3)}},
         {{}, {}, {{annexb({nal(1), nal(2), nal(3)}), 0}}}},
    };
    for (const auto& c : cases) {
        FrameAssembler assembler;
        EXPECT_EQ(push_all(assembler, c.packets), c.after_each) << c.name;
    }
}

TEST(FrameAssembler, DropsLatePacketsOfReleasedFrames) {
    FrameAssembler assembler;
    push_all(assembler, {{100, 1, false, nal(0)}, {102, 1, true, nal(2)}, {101, 1, false, nal(1)}});
    // The first number seen, 100, was placed at 65536 + 100, so after 102 the next one expected is
    // 65536 + 103.
    EXPECT_EQ(assembler.next_expected(), 65536u + 103);
    EXPECT_TRUE(assembler.push_packet(101, 1, false, nal(1)).empty());
    // Even a late packet with its marker set must not start a frame again.
    EXPECT_TRUE(assembler.push_packet(100, 1, true, nal(0)).empty());
    EXPECT_EQ(assembler.buffered_packets(), 0u);
}

TEST(FrameAssembler, ForcesAFrameWithHolesOutAtTheBufferLimit) {
    FrameAssembler assembler;
    // Frame 0..10 with 5 missing, then later packets without any marker.
    for (std::uint16_t s = 0; s <= 10; ++s) {
        if (s == 5) continue;
        EXPECT_TRUE(assembler.push_packet(s, 1, s == 10, nal(1)).empty());
    }
    std::uint16_t s = 11;
    // Ten packets of the broken frame are already buffered; unmarked ones fill up to one below the
    // limit, so the next push is the one that forces the frame out.
    while (assembler.buffered_packets() < FrameAssembler::force_emit_packets - 1)
        EXPECT_TRUE(assembler.push_packet(s++, 2, false, nal(2)).empty());
    const auto frames = assembler.push_packet(s, 2, false, nal(2));  // the 2048th packet
    EXPECT_EQ(frames, (std::vector<AssembledFrame>{{{}, 1}}));
}

TEST(FrameAssembler, BoundsAStreamWithoutMarkersAndCountsWhatItDropped) {
    FrameAssembler assembler;
    // All packets share one timestamp and no marker, so no frame can end; the oldest are dropped
    // to keep the span bounded.
    for (std::uint16_t s = 0; s < 5000; ++s) EXPECT_TRUE(assembler.push_packet(s, 1, false, nal(1)).empty());
    EXPECT_EQ(assembler.buffered_packets(), FrameAssembler::max_packet_span + 1);
    const auto frames = assembler.push_packet(5000, 1, true, nal(1));
    ASSERT_EQ(frames.size(), 1u);
    // Of the 5001 packets sent, those that no longer fit the span are reported as lost, although
    // the frame itself leaves with data.
    EXPECT_EQ(frames[0].lost, 5001 - (FrameAssembler::max_packet_span + 1));
    // Each packet gives 7 bytes: a start code of 4 and a payload of 3.
    EXPECT_EQ(frames[0].access_unit.size(), (FrameAssembler::max_packet_span + 1) * 7);
}

TEST(FrameAssembler, CountsTheLostPacketsOfAFrameUpTo65535) {
    FrameAssembler assembler;
    // The jumps that follow are 30000 each, below half a cycle, so each counts as forward: 60000 +
    // 30000 wraps to 24464. Together they skip almost 120000 packets, more than the loss count can
    // show, so it stops at 65535.
    ASSERT_EQ(assembler.push_packet(0, 1, true, nal(0)).size(), 1u);
    // Far jumps without markers give up everything behind them.
    for (std::uint16_t s : {30000, 60000, 24464, 54464}) EXPECT_TRUE(assembler.push_packet(s, 2, false, nal(1)).empty());
    EXPECT_LE(assembler.buffered_packets(), FrameAssembler::max_packet_span + 1);
    EXPECT_TRUE(assembler.push_packet(54465, 2, true, nal(2)).empty());  // holes: waits for a later frame
    const auto frames = assembler.push_packet(54466, 3, true, nal(3));
    EXPECT_EQ(frames, (std::vector<AssembledFrame>{{{}, 65535}, {annexb({nal(3)}), 0}}));
}

// The first packet has nothing to compare with and is no gap. After that the flag is set unless
// the number is the previous one plus 1, with 65535 followed by 0 as a normal step. A repeat (6
// after 6) or a step back (8 after 9) is flagged as well.
TEST(AudioGapTracker, FlagsPacketsAfterAJumpInSequence) {
    struct Case {
        std::vector<std::uint16_t> sequences;
        std::vector<bool> gaps;
    } cases[] = {
        {{10, 11, 13}, {false, false, true}},
        {{65535, 0, 1}, {false, false, false}},
        {{5, 6, 6, 7}, {false, false, true, false}},  // a duplicate, then the next one after it
        {{9, 8}, {false, true}},
    };
    for (const auto& c : cases) {
        AudioGapTracker tracker;
        std::vector<bool> gaps;
        for (auto s : c.sequences) gaps.push_back(tracker.next(s));
        EXPECT_EQ(gaps, c.gaps);
    }
}

}  // namespace
}  // namespace corvane
