#include "media/i420_row_kernels.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVANE_X86_KERNELS 1
#endif

namespace corvane::media {

namespace {

// ---- portable -----------------------------------------------------------------------------------

inline std::uint8_t luma_of(const std::uint8_t* px) {
    return static_cast<std::uint8_t>(((66 * px[2] + 129 * px[1] + 25 * px[0] + 128) >> 8) + 16);
}

// B̄, Ḡ, R̄ are the truncated means of the block; >> rounds negative values towards minus infinity.
inline void chroma_of(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* u, std::uint8_t* v) {
    const std::int32_t blue = (a[0] + a[4] + b[0] + b[4]) >> 2;
    const std::int32_t green = (a[1] + a[5] + b[1] + b[5]) >> 2;
    const std::int32_t red = (a[2] + a[6] + b[2] + b[6]) >> 2;
    *u = static_cast<std::uint8_t>(((112 * blue - 74 * green - 38 * red + 128) >> 8) + 128);
    *v = static_cast<std::uint8_t>(((112 * red - 94 * green - 18 * blue + 128) >> 8) + 128);
}

void luma_portable(const std::uint8_t* bgra, std::uint8_t* y, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) y[x] = luma_of(bgra + 4 * x);
}

void chroma_portable(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u, std::uint8_t* v,
                     std::uint32_t chroma_width) {
    for (std::uint32_t cx = 0; cx < chroma_width; ++cx) chroma_of(top + 8 * cx, bottom + 8 * cx, u + cx, v + cx);
}

#if CORVANE_X86_KERNELS
// ---- SSSE3 and AVX2 -------------------------------------------------------------------------------
// Luma: with each byte taken as p - 128 (a signed byte), maddubs can weigh it by 129, an unsigned
// byte: 25B' + 129G' and 66R' stay within signed 16 bits, and so does their sum S' = 66R + 129G + 25B
// - 220 × 128. Then Y = ((S' + 28160 + 128) >> 8) + 16 = (S' + 32384) >> 8, with S' + 32384 within
// 4224 .. 60444, so an unsigned 16-bit shift gives it.
// Chroma: the block means fit bytes again, and 112B̄ − 74Ḡ − 38R̄ + 128 lies within ±28688, so signed
// 16-bit lanes hold it.

// 25B' + 129G' and 66R' of four pixels in 16-bit lanes.
__attribute__((target("ssse3"))) inline __m128i weigh_pixels(__m128i px) {
    const __m128i weights = _mm_setr_epi8(25, -127, 66, 0, 25, -127, 66, 0, 25, -127, 66, 0, 25, -127, 66, 0);  // 129 as unsigned
    return _mm_maddubs_epi16(weights, _mm_xor_si128(px, _mm_set1_epi8(-128)));
}

__attribute__((target("ssse3"))) inline __m128i luma_of_sums(__m128i sums) {
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(32384)), 8);
}

__attribute__((target("ssse3"))) void luma_ssse3(const std::uint8_t* bgra, std::uint8_t* y, std::uint32_t width) {
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(bgra + 4 * x);
        const __m128i y03 = luma_of_sums(_mm_hadd_epi16(weigh_pixels(_mm_loadu_si128(p)), weigh_pixels(_mm_loadu_si128(p + 1))));
        const __m128i y47 = luma_of_sums(_mm_hadd_epi16(weigh_pixels(_mm_loadu_si128(p + 2)), weigh_pixels(_mm_loadu_si128(p + 3))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm_packus_epi16(y03, y47));
    }
    luma_portable(bgra + 4 * x, y + x, width - x);
}

__attribute__((target("avx2"))) inline __m256i weigh_pixels(__m256i px) {
    const __m256i weights = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(25, -127, 66, 0, 25, -127, 66, 0, 25, -127, 66, 0, 25, -127, 66, 0));  // 129 as unsigned
    return _mm256_maddubs_epi16(weights, _mm256_xor_si256(px, _mm256_set1_epi8(-128)));
}

__attribute__((target("avx2"))) inline __m256i luma_of_sums(__m256i sums) {
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(32384)), 8);
}

// Y of 32 pixels.
__attribute__((target("avx2"))) inline void luma32(const std::uint8_t* bgra, std::uint8_t* y) {
    const auto* p = reinterpret_cast<const __m256i*>(bgra);
    // The in-lane packing leaves groups of four pixels in the order 0 4 1 5 2 6 3 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i y01 = luma_of_sums(_mm256_hadd_epi16(weigh_pixels(_mm256_loadu_si256(p)), weigh_pixels(_mm256_loadu_si256(p + 1))));
    const __m256i y23 = luma_of_sums(_mm256_hadd_epi16(weigh_pixels(_mm256_loadu_si256(p + 2)), weigh_pixels(_mm256_loadu_si256(p + 3))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), _mm256_permutevar8x32_epi32(_mm256_packus_epi16(y01, y23), order));
}

__attribute__((target("avx2"))) void luma_avx2(const std::uint8_t* bgra, std::uint8_t* y, std::uint32_t width) {
    std::uint32_t x = 0;
    for (; x + 32 <= width; x += 32) luma32(bgra + 4 * x, y + x);
    luma_portable(bgra + 4 * x, y + x, width - x);
}

// Channel means (B, G, R, A in 16-bit lanes) of the two blocks in four pixels of each row.
__attribute__((target("ssse3"))) inline __m128i block_means(__m128i top, __m128i bottom) {
    const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i sums = _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(top, pairs), ones),
                                       _mm_maddubs_epi16(_mm_shuffle_epi8(bottom, pairs), ones));
    return _mm_srli_epi16(sums, 2);
}

// One chroma value of each of eight blocks, from their means as bytes (four blocks per vector).
__attribute__((target("ssse3"))) inline __m128i weigh_blocks(__m128i means03, __m128i means47, __m128i weights) {
    const __m128i ones = _mm_set1_epi16(1), round = _mm_set1_epi16(128);
    const __m128i first = _mm_madd_epi16(_mm_maddubs_epi16(means03, weights), ones);
    const __m128i second = _mm_madd_epi16(_mm_maddubs_epi16(means47, weights), ones);
    return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_packs_epi32(first, second), round), 8), round);
}

__attribute__((target("ssse3"))) void chroma_ssse3(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u,
                                                   std::uint8_t* v, std::uint32_t chroma_width) {
    const __m128i u_weights = _mm_setr_epi8(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
    const __m128i v_weights = _mm_setr_epi8(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
    std::uint32_t cx = 0;
    for (; cx + 8 <= chroma_width; cx += 8) {
        const auto* t = reinterpret_cast<const __m128i*>(top + 8 * cx);
        const auto* b = reinterpret_cast<const __m128i*>(bottom + 8 * cx);
        const __m128i means03 = _mm_packus_epi16(block_means(_mm_loadu_si128(t), _mm_loadu_si128(b)),
                                                 block_means(_mm_loadu_si128(t + 1), _mm_loadu_si128(b + 1)));
        const __m128i means47 = _mm_packus_epi16(block_means(_mm_loadu_si128(t + 2), _mm_loadu_si128(b + 2)),
                                                 block_means(_mm_loadu_si128(t + 3), _mm_loadu_si128(b + 3)));
        const __m128i uv = _mm_packus_epi16(weigh_blocks(means03, means47, u_weights),
                                            weigh_blocks(means03, means47, v_weights));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + cx), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + cx), _mm_srli_si128(uv, 8));
    }
    chroma_portable(top + 8 * cx, bottom + 8 * cx, u + cx, v + cx, chroma_width - cx);
}

__attribute__((target("avx2"))) inline __m256i block_means(__m256i top, __m256i bottom) {
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                           7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairs), ones),
                                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairs), ones));
    return _mm256_srli_epi16(sums, 2);
}

// The pairs that maddubs leaves per block add up within 16 bits: one hadd instead of madd and packs.
__attribute__((target("avx2"))) inline __m256i weigh_blocks(__m256i means_a, __m256i means_b, __m256i weights) {
    const __m256i round = _mm256_set1_epi16(128);
    const __m256i sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(means_a, weights), _mm256_maddubs_epi16(means_b, weights));
    return _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(sums, round), 8), round);
}

// U and V of sixteen blocks whose rows are `top` and `bottom`. The in-lane packing leaves pairs of
// blocks in the order 0 2 4 6 | 1 3 5 7 within each half; a qword permutation and a byte shuffle put
// them back in order.
__attribute__((target("avx2"))) inline void chroma16(const std::uint8_t* top, const std::uint8_t* bottom,
                                                     std::uint8_t* u, std::uint8_t* v) {
    const auto* t = reinterpret_cast<const __m256i*>(top);
    const auto* b = reinterpret_cast<const __m256i*>(bottom);
    const __m256i u_weights = _mm256_setr_epi8(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0,
                                               112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
    const __m256i v_weights = _mm256_setr_epi8(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0,
                                               -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
    const __m256i pair_order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                                3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i means_a = _mm256_packus_epi16(block_means(_mm256_loadu_si256(t), _mm256_loadu_si256(b)),
                                                block_means(_mm256_loadu_si256(t + 1), _mm256_loadu_si256(b + 1)));
    const __m256i means_b = _mm256_packus_epi16(block_means(_mm256_loadu_si256(t + 2), _mm256_loadu_si256(b + 2)),
                                                block_means(_mm256_loadu_si256(t + 3), _mm256_loadu_si256(b + 3)));
    const __m256i uv = _mm256_packus_epi16(weigh_blocks(means_a, means_b, u_weights),
                                           weigh_blocks(means_a, means_b, v_weights));
    const __m256i ordered = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0)), pair_order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(ordered, 1));
}

__attribute__((target("avx2"))) void chroma_avx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u,
                                                 std::uint8_t* v, std::uint32_t chroma_width) {
    std::uint32_t cx = 0;
    for (; cx + 16 <= chroma_width; cx += 16) chroma16(top + 8 * cx, bottom + 8 * cx, u + cx, v + cx);
    chroma_ssse3(top + 8 * cx, bottom + 8 * cx, u + cx, v + cx, chroma_width - cx);
}

// Both rows and their chroma from one read of each pixel.
__attribute__((target("avx2"))) void block_row_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                                    std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u,
                                                    std::uint8_t* v, std::uint32_t width) {
    std::uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        // Asked for a little ahead, the rows come in earlier than the hardware's own guess brings them.
        for (std::uint32_t line = 0; line < 128; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(top + 4 * x + 1024 + line), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(bottom + 4 * x + 1024 + line), _MM_HINT_T0);
        }
        luma32(top + 4 * x, y_top + x);
        luma32(bottom + 4 * x, y_bottom + x);
        chroma16(top + 4 * x, bottom + 4 * x, u + x / 2, v + x / 2);
    }
    luma_avx2(top + 4 * x, y_top + x, width - x);
    luma_avx2(bottom + 4 * x, y_bottom + x, width - x);
    chroma_avx2(top + 4 * x, bottom + 4 * x, u + x / 2, v + x / 2, (width - x) / 2);
}
#endif

// Separate passes over the two rows.
template <void (*luma)(const std::uint8_t*, std::uint8_t*, std::uint32_t),
          void (*chroma)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint32_t)>
void block_row_passes(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top, std::uint8_t* y_bottom,
                      std::uint8_t* u, std::uint8_t* v, std::uint32_t width) {
    luma(top, y_top, width);
    luma(bottom, y_bottom, width);
    chroma(top, bottom, u, v, width / 2);
}

constexpr I420RowKernels portable{"portable", luma_portable, chroma_portable,
                                  block_row_passes<luma_portable, chroma_portable>};

}  // namespace

std::vector<I420RowKernels> available_i420_row_kernels() {
    std::vector<I420RowKernels> kernels{portable};
#if CORVANE_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) {
        kernels.push_back({"ssse3", luma_ssse3, chroma_ssse3, block_row_passes<luma_ssse3, chroma_ssse3>});
        if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", luma_avx2, chroma_avx2, block_row_avx2});
    }
#endif
    return kernels;
}

const I420RowKernels& i420_row_kernels() {
    static const I420RowKernels best = available_i420_row_kernels().back();
    return best;
}

}  // namespace corvane::media
