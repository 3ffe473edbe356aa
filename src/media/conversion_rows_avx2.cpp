// The conversion rows for AVX2 (built with -mavx2; chosen only when the processor has it). Each
// 128-bit lane works on its own block, so the rows read and write lane by lane.

#include <immintrin.h>

#include <cstddef>

#include "media/conversion_row_kernels.hpp"

namespace corvane::media {

namespace {

struct Vec {
    using T = __m256i;
    static constexpr std::uint32_t lanes = 2;

    static T zero() { return _mm256_setzero_si256(); }
    static T set16(std::int16_t x) { return _mm256_set1_epi16(x); }
    static T bytes(__m128i pattern) { return _mm256_broadcastsi128_si256(pattern); }
    static T load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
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
    // Undoes the lane interleaving of packus16 over two contiguous loads.
    static T pack_order(T v) { return _mm256_permute4x64_epi64(v, 0xD8); }
    static T chroma_pairs(const std::uint8_t* u, const std::uint8_t* v) {
        const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        return _mm256_set_m128i(_mm_unpackhi_epi8(cu, cv), _mm_unpacklo_epi8(cu, cv));
    }

    static T add16(T a, T b) { return _mm256_add_epi16(a, b); }
    static T srai16(T a, int n) { return _mm256_srai_epi16(a, n); }
    static T mullo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
    static T mulhi16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
    static T srli16(T a, int n) { return _mm256_srli_epi16(a, n); }
    static T maddubs(T a, T b) { return _mm256_maddubs_epi16(a, b); }
    static T shuffle8(T a, T b) { return _mm256_shuffle_epi8(a, b); }
    static T unpacklo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
    static T unpackhi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
    static T unpacklo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
    static T unpackhi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
    static T unpacklo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
    static T unpackhi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
    static T packus16(T a, T b) { return _mm256_packus_epi16(a, b); }
    static T and_(T a, T b) { return _mm256_and_si256(a, b); }
    static T or_(T a, T b) { return _mm256_or_si256(a, b); }
};

#include "media/conversion_rows_simd.inl"

}  // namespace

const ConversionRowKernels avx2_conversion_rows{"avx2", rgba_rows<Vec>, column_sums<Vec>, box_pattern<Vec>,
                                                 box_halve_rows<Vec>, box_columns};

}  // namespace corvane::media
