#include "webrtc/frame_assembler.hpp"

#include <algorithm>
#include <iterator>

namespace corvane {

namespace {

constexpr std::uint8_t start_code[] = {0, 0, 0, 1};
constexpr std::uint64_t first_extension = 65536;
constexpr std::uint64_t max_lost = 65535;

void append_nal(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> nal) {
    out.insert(out.end(), std::begin(start_code), std::end(start_code));
    out.insert(out.end(), nal.begin(), nal.end());
}

std::uint16_t saturate_lost(std::uint64_t lost) { return static_cast<std::uint16_t>(std::min(lost, max_lost)); }

}  // namespace

std::uint64_t unwrap_sequence(std::uint16_t sequence, std::optional<std::uint64_t> highest) {
    if (!highest) return first_extension + sequence;
    const std::uint64_t forward = static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(*highest));
    if (forward < 32768) return *highest + forward;
    return *highest - (65536 - forward);
}

bool H264Depacketizer::depacketize(std::span<const std::uint8_t> p, std::vector<std::uint8_t>& out) {
    const std::size_t n = p.size();
    if (n < 2) return false;
    const std::uint8_t type = p[0] & 0x1F;
    if (n == 2 && type != 9) return false;
    if (type >= 1 && type <= 23) {
        append_nal(out, p);
        return true;
    }
    if (type == 24) {
        std::vector<std::uint8_t> units;
        std::size_t i = 1;
        while (i < n) {
            if (n - i < 2) return false;
            const std::size_t size = static_cast<std::size_t>(p[i]) << 8 | p[i + 1];
            i += 2;
            if (size > n - i) return false;
            append_nal(units, p.subspan(i, size));
            i += size;
        }
        out.insert(out.end(), units.begin(), units.end());
        return true;
    }
    if (type == 28) {
        fragment_.insert(fragment_.end(), p.begin() + 2, p.end());
        if (p[1] & 0x40) {
            out.insert(out.end(), std::begin(start_code), std::end(start_code));
            out.push_back(static_cast<std::uint8_t>((p[0] & 0x60) | (p[1] & 0x1F)));
            out.insert(out.end(), fragment_.begin(), fragment_.end());
            fragment_.clear();
        }
        return true;
    }
    return false;
}

std::vector<AssembledFrame> FrameAssembler::push_packet(std::uint16_t sequence, std::uint32_t timestamp,
                                                        bool marker, std::vector<std::uint8_t> payload) {
    std::vector<AssembledFrame> frames;
    const std::uint64_t ext = unwrap_sequence(sequence, highest_);
    if (next_expected_ && ext < *next_expected_) return frames;
    highest_ = highest_ ? std::max(*highest_, ext) : ext;
    packets_.insert_or_assign(ext, BufferedPacket{timestamp, marker, std::move(payload)});
    drop_stale_packets();

    while (true) {
        auto end_it = std::find_if(packets_.begin(), packets_.end(), [](const auto& e) { return e.second.marker; });
        if (end_it == packets_.end()) break;
        const std::uint64_t end = end_it->first;
        std::uint64_t start;
        if (next_expected_) {
            start = *next_expected_;
        } else {
            const std::uint32_t ts = end_it->second.timestamp;
            start = std::find_if(packets_.begin(), packets_.end(),
                                 [ts](const auto& e) { return e.second.timestamp == ts; })
                        ->first;
        }
        if (!frame_ready(start, end)) break;
        if (auto frame = emit_frame(start, end)) frames.push_back(std::move(*frame));
    }
    return frames;
}

bool FrameAssembler::frame_ready(std::uint64_t start, std::uint64_t end) const {
    const auto first = packets_.lower_bound(start);
    const auto past_end = packets_.upper_bound(end);
    if (static_cast<std::uint64_t>(std::distance(first, past_end)) == end - start + 1) return true;
    if (std::any_of(past_end, packets_.end(), [](const auto& e) { return e.second.marker; })) return true;
    return packets_.size() >= force_emit_packets;
}

std::optional<AssembledFrame> FrameAssembler::emit_frame(std::uint64_t start, std::uint64_t end) {
    H264Depacketizer depacketizer;
    AssembledFrame frame;
    bool damaged = false;
    std::uint64_t lost = stale_lost_;
    stale_lost_ = 0;
    bool malformed = false;
    for (std::uint64_t key = start; key <= end; ++key) {
        auto it = packets_.find(key);
        if (it == packets_.end()) {
            ++lost;
            damaged = true;
            continue;
        }
        if (!damaged && !depacketizer.depacketize(it->second.payload, frame.access_unit)) {
            damaged = true;
            malformed = true;
        }
        packets_.erase(it);
    }
    const auto older = packets_.lower_bound(start);
    lost += static_cast<std::uint64_t>(std::distance(packets_.begin(), older));
    packets_.erase(packets_.begin(), older);
    next_expected_ = end + 1;

    frame.lost = saturate_lost(lost);
    if (!damaged && !frame.access_unit.empty()) return frame;
    frame.access_unit.clear();
    if (frame.lost > 0) return frame;
    // A frame spoilt by a malformed payload is given up like a lost one, so that a keyframe gets asked for.
    if (malformed) {
        frame.lost = 1;
        return frame;
    }
    return std::nullopt;
}

void FrameAssembler::drop_stale_packets() {
    if (*highest_ < max_packet_span) return;
    const std::uint64_t floor = *highest_ - max_packet_span;
    if (next_expected_) {
        if (*next_expected_ >= floor) return;
        stale_lost_ += floor - *next_expected_;
        next_expected_ = floor;
        packets_.erase(packets_.begin(), packets_.lower_bound(floor));
        return;
    }
    const auto keep = packets_.lower_bound(floor);
    stale_lost_ += static_cast<std::uint64_t>(std::distance(packets_.begin(), keep));
    packets_.erase(packets_.begin(), keep);
}

}  // namespace corvane
