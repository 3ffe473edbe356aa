// Feeds the H.264 frame assembler a packet sequence built from arbitrary bytes: sequence numbers that
// step forward, jump, repeat and go back, marker bits, new timestamps and any payload. The buffer stays
// bounded, frames leave in order, and every frame is either a whole access unit or an announced loss.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "webrtc/frame_assembler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    FuzzedDataProvider in(data, size);
    FrameAssembler assembler;
    auto sequence = in.ConsumeIntegral<std::uint16_t>();
    auto timestamp = in.ConsumeIntegral<std::uint32_t>();
    std::optional<std::uint64_t> last_expected;
    while (in.remaining_bytes() > 0) {
        const auto control = in.ConsumeIntegral<std::uint8_t>();
        switch (control & 0x7) {
            case 6: sequence = in.ConsumeIntegral<std::uint16_t>(); break;
            case 7: sequence = static_cast<std::uint16_t>(sequence - in.ConsumeIntegralInRange<int>(1, 64)); break;
            default: sequence = static_cast<std::uint16_t>(sequence + (control & 0x7)); break;
        }
        if (control & 0x10) timestamp += 3000;
        const bool marker = (control & 0x08) != 0;
        auto payload = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 200));

        for (const auto& frame : assembler.push_packet(sequence, timestamp, marker, std::move(payload))) {
            const auto& unit = frame.access_unit;
            if (unit.empty() && frame.lost == 0) std::abort();
            if (!unit.empty() && (unit.size() < 4 || unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1))
                std::abort();
        }
        if (assembler.buffered_packets() > FrameAssembler::max_packet_span + 1) std::abort();
        const auto expected = assembler.next_expected();
        if (last_expected && (!expected || *expected < *last_expected)) std::abort();
        last_expected = expected;
    }
    return 0;
}
