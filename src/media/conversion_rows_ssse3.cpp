// The conversion rows for SSSE3 (built with -mssse3; chosen only when the processor has it).

#include <immintrin.h>

#include <cstddef>

#include "media/conversion_row_kernels.hpp"

namespace corvane::media {

namespace {

struct Vec {
    using T = __m128i;
    static constexpr std::uint32_t lanes = 1;

    static T zero() { return _mm_setzero_si128(); }
    static T set16(std::int16_t x) { return _mm_set1_epi16(x); }
    static T bytes(__m128i pattern) { return pattern; }
    static T load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static T load_lanes(const void* p, std::size_t) { return load(p); }
    static void store_lanes(void* p, std::size_t, T v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void store32_lanes(void* p, std::size_t, T v) { _mm_storeu_si32(p, v); }
    static T pack_order(T v) { return v; }
    static T chroma_pairs(const std::uint8_t* u, const std::uint8_t* v) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    }

    static T add16(T a, T b) { return _mm_add_epi16(a, b); }
    static T srai16(T a, int n) { return _mm_srai_epi16(a, n); }
    static T mullo16(T a, T b) { return _mm_mullo_epi16(a, b); }
    static T mulhi16(T a, T b) { return _mm_mulhi_epu16(a, b); }
    static T srli16(T a, int n) { return _mm_srli_epi16(a, n); }
    static T maddubs(T a, T b) { return _mm_maddubs_epi16(a, b); }
    static T shuffle8(T a, T b) { return _mm_shuffle_epi8(a, b); }
    static T unpacklo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
    static T unpackhi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
    static T unpacklo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
    static T unpackhi16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
    static T unpacklo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
    static T unpackhi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
    static T packus16(T a, T b) { return _mm_packus_epi16(a, b); }
    static T and_(T a, T b) { return _mm_and_si128(a, b); }
    static T or_(T a, T b) { return _mm_or_si128(a, b); }
};

#include "media/conversion_rows_simd.inl"

}  // namespace

const ConversionRowKernels ssse3_conversion_rows{"ssse3", rgba_rows<Vec>, column_sums<Vec>, box_pattern<Vec>,
                                                 box_halve_rows<Vec>, box_columns};

}  // namespace corvane::media
