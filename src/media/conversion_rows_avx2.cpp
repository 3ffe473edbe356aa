// The conversion rows for AVX2 (built with -mavx2; chosen only when the processor has it). Each
// 128-bit lane works on its own block, so the rows read and write lane by lane.

#include <immintrin.h>

#include <cstddef>

#include "media/conversion_row_kernels.hpp"

namespace corvane::media {

namespace {

#include "media/conversion_rows_simd.inl"

struct Vec {
    using T = __m256i;
    static constexpr std::uint32_t lanes = 2;

    static T bytes(__m128i pattern) { return _mm256_broadcastsi128_si256(pattern); }
    static T load_lanes(const void* p, std::size_t stride) {
        if (stride == 16) return load(p);
        const auto* bytes = static_cast<const std::uint8_t*>(p);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + stride)), 1);
    }
    static void store_lanes(void* p, std::size_t stride, T v) {
        if (stride == 16) return _mm256_storeu_si256(static_cast<__m256i*>(p), v);
        auto* bytes = static_cast<std::uint8_t*>(p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + stride), _mm256_extracti128_si256(v, 1));
    }
    static void store32_lanes(void* p, std::size_t stride, T v) {
        auto* bytes = static_cast<std::uint8_t*>(p);
        _mm_storeu_si32(bytes, _mm256_castsi256_si128(v));
        _mm_storeu_si32(bytes + stride, _mm256_extracti128_si256(v, 1));
    }
    // Whole 256-bit stores: the lanes regrouped so that each store's 32 bytes are contiguous.
    static void store_lane_pairs(void* p, std::size_t stride, T a, T b) {
        auto* bytes = static_cast<std::uint8_t*>(p);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + stride), _mm256_permute2x128_si256(a, b, 0x31));
    }
    // Undoes the lane interleaving of packus16 over two contiguous loads.
    static T pack_order(T v) { return _mm256_permute4x64_epi64(v, 0xD8); }
    static T chroma(const std::uint8_t* p) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)), 1);
    }
    static void stream_lanes(void* p, std::size_t stride, T v) {
        auto* bytes = static_cast<std::uint8_t*>(p);
        _mm_stream_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(bytes + stride), _mm256_extracti128_si256(v, 1));
    }

    CORVANE_LANE_OPERATIONS(_mm256, si256)
};

}  // namespace

const ConversionRowKernels avx2_conversion_rows{"avx2", rgba_rows<Vec>, column_sums<Vec>, box_pattern<Vec>,
                                                 box_halve_rows<Vec>, box_columns};

}  // namespace corvane::media
