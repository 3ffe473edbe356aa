// The conversion rows for SSSE3 (built with -mssse3; chosen only when the processor has it).

#include <immintrin.h>

#include <cstddef>

#include "media/conversion_row_kernels.hpp"

namespace corvane::media {

namespace {

#include "media/conversion_rows_simd.inl"

// The one-lane form of the operations the shared row templates use. With a single 16-byte block
// per vector there is no second lane to place, so the stride arguments are ignored.
struct Vec {
    using T = __m128i;
    static constexpr std::uint32_t lanes = 1;

    static T bytes(__m128i pattern) { return pattern; }
    static T load_lanes(const void* p, std::size_t) { return load(p); }
    static void store_lanes(void* p, std::size_t, T v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void store32_lanes(void* p, std::size_t, T v) { _mm_storeu_si32(p, v); }
    // Two whole vectors go out back to back, 32 bytes in all.
    static void store_lane_pairs(void* p, std::size_t, T a, T b) {
        _mm_storeu_si128(static_cast<__m128i*>(p), a);
        _mm_storeu_si128(static_cast<__m128i*>(p) + 1, b);
    }
    // Packing within a single lane already leaves the bytes in order.
    static T pack_order(T v) { return v; }
    // Reads just 8 chroma bytes and zeroes the upper half.
    static T chroma(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    // The streaming store requires p to be 16-byte aligned.
    static void stream_lanes(void* p, std::size_t, T v) { _mm_stream_si128(static_cast<__m128i*>(p), v); }

    CORVANE_LANE_OPERATIONS(_mm, si128)
};

}  // namespace

const ConversionRowKernels ssse3_conversion_rows{"ssse3", rgba_rows<Vec>, column_sums<Vec>, box_pattern<Vec>,
                                                 box_halve_rows<Vec>, box_columns};

}  // namespace corvane::media
