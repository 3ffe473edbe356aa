// The SSSE3 and AVX2 forms of the conversion rows, written once over a vector type `V` whose
// 128-bit lanes each work on a block of their own: one lane for SSSE3, two for AVX2. Included inside
// an unnamed namespace by conversion_rows_ssse3.cpp and conversion_rows_avx2.cpp, each compiled for
// its instruction set, which then define `V`:
//
//   T, lanes                       the register type and its number of 128-bit lanes
//   bytes(p)                       a 16-byte pattern repeated in every lane
//   load_lanes(p, stride)          16 bytes per lane, lane k from p + k × stride
//   store_lanes(p, stride, v)      likewise; store32_lanes stores the first 4 bytes of each lane
//   store_lane_pairs(p, stride, a, b)  lane k of a then lane k of b, 32 bytes from p + k × stride
//   stream_lanes(p, stride, v)     like store_lanes, past the caches; p and stride multiples of 16
//   chroma(p)                      lane k: p[8k] .. p[8k + 7] in its first 8 bytes
//   pack_order(v)                  packus16 of loads of 16 × lanes contiguous bytes put back in order
//   and the operations of CORVANE_LANE_OPERATIONS below, among them load(p) of lanes × 16
//   contiguous bytes
//
// Nothing here uses the standard library: code compiled for a wider instruction set must not be
// merged with copies of the same inline functions elsewhere.

// The in-lane operations of `V`, named after the intrinsics of one width: `prefix` _mm or _mm256,
// `bits` si128 or si256.
#define CORVANE_LANE_OPERATIONS(prefix, bits)                                           \
    static T zero() { return prefix##_setzero_##bits(); }                               \
    static T set16(std::int16_t x) { return prefix##_set1_epi16(x); }                   \
    static T load(const void* p) { return prefix##_loadu_##bits(static_cast<const T*>(p)); } \
    static T add16(T a, T b) { return prefix##_add_epi16(a, b); }                       \
    static T srai16(T a, int n) { return prefix##_srai_epi16(a, n); }                   \
    static T srli16(T a, int n) { return prefix##_srli_epi16(a, n); }                   \
    static T mullo16(T a, T b) { return prefix##_mullo_epi16(a, b); }                   \
    static T mulhi16(T a, T b) { return prefix##_mulhi_epu16(a, b); }                   \
    static T maddubs(T a, T b) { return prefix##_maddubs_epi16(a, b); }                 \
    static T shuffle8(T a, T b) { return prefix##_shuffle_epi8(a, b); }                 \
    static T unpacklo8(T a, T b) { return prefix##_unpacklo_epi8(a, b); }               \
    static T unpackhi8(T a, T b) { return prefix##_unpackhi_epi8(a, b); }               \
    static T unpacklo16(T a, T b) { return prefix##_unpacklo_epi16(a, b); }             \
    static T unpackhi16(T a, T b) { return prefix##_unpackhi_epi16(a, b); }             \
    static T unpacklo64(T a, T b) { return prefix##_unpacklo_epi64(a, b); }             \
    static T unpackhi64(T a, T b) { return prefix##_unpackhi_epi64(a, b); }             \
    static T packus16(T a, T b) { return prefix##_packus_epi16(a, b); }                 \
    static T and_(T a, T b) { return prefix##_and_##bits(a, b); }                       \
    static T or_(T a, T b) { return prefix##_or_##bits(a, b); }

// Asks for the source a little ahead of the rows' reads: it comes in earlier than the hardware's own
// guess would bring it.
inline void prefetch_ahead(const std::uint8_t* p) {
    constexpr int distance = 1024;
    _mm_prefetch(reinterpret_cast<const char*>(p + distance), _MM_HINT_T0);
}

// ---- I420 to RGBA ----------------------------------------------------------------------------------
// Exact in 16-bit lanes: 298 (Y - 16) + 128 + 409 (V - 128) = 256 (Y + 2 V - 224) + (42 Y - 103 V + 352),
// and likewise 256 (Y - V + 128) + (42 Y - 100 U + 48 V + 2016) for green and 256 (Y + 2 U - 288) +
// (42 Y + 4 U + 3040) for blue. The second parts stay within ±25913, so their arithmetic shift by 8
// plus the first parts gives the formula's value before clamping; the byte packing clamps. Each
// part is one maddubs of a byte pair, (U, V), (V, 32) or (U, 32), whose constant byte brings the
// constants in; only green's second part needs an addition.

template <class V>
struct ChromaTerms {
    typename V::T red, green, blue;                 // the second parts without 42 Y
    typename V::T red_base, green_base, blue_base;  // the first parts without Y
};

// Red, green and blue of eight pixels per lane of one row, before clamping.
template <class V>
struct Channels {
    typename V::T red, green, blue;
};

template <class V>
inline Channels<V> channels(const ChromaTerms<V>& t, typename V::T luma, typename V::T forty_two) {
    const typename V::T scaled = V::mullo16(luma, forty_two);
    return {V::add16(V::add16(luma, t.red_base), V::srai16(V::add16(scaled, t.red), 8)),
            V::add16(V::add16(luma, t.green_base), V::srai16(V::add16(scaled, t.green), 8)),
            V::add16(V::add16(luma, t.blue_base), V::srai16(V::add16(scaled, t.blue), 8))};
}

// The pixels of `a` as RGBA at `out_a`, and of `b` at `out_b` unless it is null; `out_a` and `out_b`
// are the first pixels of lane 0. The rows share the packing of each channel.
template <class V, bool stream>
inline void store_rgba(const Channels<V>& a, const Channels<V>& b, std::uint8_t* out_a, std::uint8_t* out_b) {
    using T = typename V::T;
    // Eight pixels per lane: the first four in `first`, the others in `second`.
    const auto store = [](std::uint8_t* p, T first, T second) {
        if (stream) {
            V::stream_lanes(p, 64, first);
            V::stream_lanes(p + 16, 64, second);
        } else {
            V::store_lane_pairs(p, 64, first, second);
        }
    };
    const T opaque = V::bytes(_mm_set1_epi8(-1));
    const T red = V::packus16(a.red, b.red), green = V::packus16(a.green, b.green);  // row a's 8, then b's
    const T blue = V::packus16(a.blue, b.blue);
    const T rg_a = V::unpacklo8(red, green), ba_a = V::unpacklo8(blue, opaque);
    store(out_a, V::unpacklo16(rg_a, ba_a), V::unpackhi16(rg_a, ba_a));
    if (!out_b) return;
    const T rg_b = V::unpackhi8(red, green), ba_b = V::unpackhi8(blue, opaque);
    store(out_b, V::unpacklo16(rg_b, ba_b), V::unpackhi16(rg_b, ba_b));
}

// Byte pairs of eight pixels per lane, each pair once per pixel.
template <class V>
struct ChromaPairs {
    typename V::T uv, v32, u32;
};

template <class V>
inline ChromaTerms<V> chroma_terms(const ChromaPairs<V>& p) {
    const auto weights = [](std::int8_t first, std::int8_t second) {
        return V::bytes(_mm_setr_epi8(first, second, first, second, first, second, first, second, first, second,
                                      first, second, first, second, first, second));
    };
    return {
        V::maddubs(p.v32, weights(-103, 11)),
        V::add16(V::maddubs(p.uv, weights(-100, 48)), V::set16(2016)),
        V::maddubs(p.u32, weights(4, 95)),
        V::maddubs(p.v32, weights(2, -7)),
        V::maddubs(p.v32, weights(-1, 4)),
        V::maddubs(p.u32, weights(2, -9)),
    };
}

template <class V, bool two_rows, bool stream>
void rgba_rows_of(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
                  std::uint8_t* rgba0, std::uint8_t* rgba1, std::uint32_t width) {
    using T = typename V::T;
    constexpr std::uint32_t step = 16 * V::lanes;
    const T zero = V::zero();
    const T thirty_two = V::bytes(_mm_set1_epi8(32));
    // One multiplication: left as a constant, the compiler spends five shifts and additions on it.
    T forty_two = V::set16(42);
    asm("" : "+x"(forty_two));
    std::uint32_t x = 0;
    for (; x + step <= width; x += step) {
        prefetch_ahead(y0 + x);
        if (two_rows) prefetch_ahead(y1 + x);
        prefetch_ahead(u + x / 2);
        prefetch_ahead(v + x / 2);
        const T cu = V::chroma(u + x / 2), cv = V::chroma(v + x / 2);
        const T uv = V::unpacklo8(cu, cv), v32 = V::unpacklo8(cv, thirty_two), u32 = V::unpacklo8(cu, thirty_two);
        const T luma0 = V::load(y0 + x), luma1 = two_rows ? V::load(y1 + x) : luma0;
        std::uint8_t* out1 = two_rows ? rgba1 + 4 * x : nullptr;
        // The terms are worked out per half to keep few registers busy, and serve both rows.
        const ChromaTerms<V> low = chroma_terms<V>({V::unpacklo16(uv, uv), V::unpacklo16(v32, v32), V::unpacklo16(u32, u32)});
        store_rgba<V, stream>(channels<V>(low, V::unpacklo8(luma0, zero), forty_two),
                      channels<V>(low, V::unpacklo8(luma1, zero), forty_two), rgba0 + 4 * x, out1);
        const ChromaTerms<V> high = chroma_terms<V>({V::unpackhi16(uv, uv), V::unpackhi16(v32, v32), V::unpackhi16(u32, u32)});
        store_rgba<V, stream>(channels<V>(high, V::unpackhi8(luma0, zero), forty_two),
                      channels<V>(high, V::unpackhi8(luma1, zero), forty_two), rgba0 + 4 * x + 32,
                      two_rows ? out1 + 32 : nullptr);
    }
    if (stream) _mm_sfence();
    if (x < width)
        portable_conversion_rows.rgba_rows(y0 + x, two_rows ? y1 + x : nullptr, u + x / 2, v + x / 2, rgba0 + 4 * x,
                                           two_rows ? rgba1 + 4 * x : nullptr, width - x, false);
}

// Streamed past the caches when asked and the rows start on 16 bytes.
template <class V>
void rgba_rows(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
               std::uint8_t* rgba0, std::uint8_t* rgba1, std::uint32_t width, bool stream) {
    const auto aligned = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; };
    if (stream && aligned(rgba0) && (!y1 || aligned(rgba1))) {
        if (y1) rgba_rows_of<V, true, true>(y0, y1, u, v, rgba0, rgba1, width);
        else rgba_rows_of<V, false, true>(y0, nullptr, u, v, rgba0, nullptr, width);
    } else if (y1) {
        rgba_rows_of<V, true, false>(y0, y1, u, v, rgba0, rgba1, width);
    } else {
        rgba_rows_of<V, false, false>(y0, nullptr, u, v, rgba0, nullptr, width);
    }
}

// ---- box filter ------------------------------------------------------------------------------------

template <class V>
void column_sums(const std::uint8_t* const* rows, std::uint32_t count, std::uint16_t* sums, std::uint32_t width) {
    using T = typename V::T;
    constexpr std::uint32_t step = 4 * V::lanes;
    const T ones = V::bytes(_mm_set1_epi8(1));
    const T zero = V::zero();
    std::uint32_t x = 0;
    for (; x + step <= width; x += step) {
        const std::uint32_t at = 4 * x;
        if (at % 64 == 0)  // once per cache line of each row
            for (std::uint32_t r = 0; r < count; ++r) prefetch_ahead(rows[r] + at);
        T low, high;
        std::uint32_t k;
        if (count == 1) {
            const T a = V::load(rows[0] + at);
            low = V::unpacklo8(a, zero);
            high = V::unpackhi8(a, zero);
            k = 1;
        } else {
            const T a = V::load(rows[0] + at), b = V::load(rows[1] + at);
            low = V::maddubs(V::unpacklo8(a, b), ones);
            high = V::maddubs(V::unpackhi8(a, b), ones);
            k = 2;
        }
        for (; k + 1 < count; k += 2) {
            const T a = V::load(rows[k] + at), b = V::load(rows[k + 1] + at);
            low = V::add16(low, V::maddubs(V::unpacklo8(a, b), ones));
            high = V::add16(high, V::maddubs(V::unpackhi8(a, b), ones));
        }
        if (k < count) {
            const T a = V::load(rows[k] + at);
            low = V::add16(low, V::unpacklo8(a, zero));
            high = V::add16(high, V::unpackhi8(a, zero));
        }
        // Lane k holds pixels x + 4k .. x + 4k + 3: the first two in `low`, the others in `high`.
        V::store_lanes(sums + at, 32, low);
        V::store_lanes(sums + at + 8, 32, high);
    }
    if (x < width) column_sums_tail(rows, count, sums, x, width);
}

// ceil(65536 / n): for 2 <= n <= 16 and sums up to 255 n, the high half of sum × it is sum / n.
inline std::int16_t reciprocal16(std::uint32_t n) { return static_cast<std::int16_t>((65536 + n - 1) / n); }

template <class V>
inline typename V::T mean_pixels(typename V::T sums_a, typename V::T sums_b, typename V::T reciprocals_a,
                                 typename V::T reciprocals_b) {
    const typename V::T alpha = V::bytes(_mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1));
    return V::or_(V::packus16(V::mulhi16(sums_a, reciprocals_a), V::mulhi16(sums_b, reciprocals_b)), alpha);
}

// Groups of 4 outputs from 8 columns, two columns each.
template <class V>
void box_halve(const std::uint16_t* sums, std::uint32_t rows, std::uint8_t* out, std::uint32_t groups) {
    using T = typename V::T;
    const T r = V::set16(reciprocal16(2 * rows));
    for (std::uint32_t g = 0; g < groups; g += V::lanes) {
        const std::uint16_t* s = sums + 32 * g;
        const T a = V::load_lanes(s, 64), b = V::load_lanes(s + 8, 64);
        const T c = V::load_lanes(s + 16, 64), d = V::load_lanes(s + 24, 64);
        const T first = V::add16(V::unpacklo64(a, b), V::unpackhi64(a, b));
        const T second = V::add16(V::unpacklo64(c, d), V::unpackhi64(c, d));
        V::store_lanes(out + 16 * g, 16, mean_pixels<V>(first, second, r, r));
    }
}

// Groups of 4 outputs from 5 columns: columns 0-1, 1-2, 2-3 and 3-4.
template <class V>
void box_five_to_four(const std::uint16_t* sums, std::uint32_t rows, std::uint8_t* out, std::uint32_t groups) {
    using T = typename V::T;
    const T r = V::set16(reciprocal16(2 * rows));
    for (std::uint32_t g = 0; g < groups; g += V::lanes) {
        const std::uint16_t* s = sums + 20 * g;
        const T first = V::add16(V::load_lanes(s, 40), V::load_lanes(s + 4, 40));
        const T second = V::add16(V::load_lanes(s + 8, 40), V::load_lanes(s + 12, 40));
        V::store_lanes(out + 16 * g, 16, mean_pixels<V>(first, second, r, r));
    }
}

// Groups of 5 outputs from 8 columns: columns 0-1, 1-3, 3-4, 4-6 and 6-7. Reads one column past the
// last group.
template <class V>
void box_eight_to_five(const std::uint16_t* sums, std::uint32_t rows, std::uint8_t* out, std::uint32_t groups) {
    using T = typename V::T;
    const std::int16_t two = reciprocal16(2 * rows), three = reciprocal16(3 * rows);
    const T two_three = V::bytes(_mm_setr_epi16(two, two, two, two, three, three, three, three));
    const T twos = V::set16(two);
    const T upper = V::bytes(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1));
    for (std::uint32_t g = 0; g < groups; g += V::lanes) {
        const std::uint16_t* s = sums + 32 * g;
        // Pairs of columns: c0 c1, c1 c2, c2 c3, c3 c4, c4 c5, c5 c6, c6 c7, c7 c8.
        const T c01 = V::load_lanes(s, 64), c12 = V::load_lanes(s + 4, 64);
        const T c23 = V::load_lanes(s + 8, 64), c34 = V::load_lanes(s + 12, 64);
        const T c45 = V::load_lanes(s + 16, 64), c56 = V::load_lanes(s + 20, 64);
        const T c67 = V::load_lanes(s + 24, 64), c78 = V::load_lanes(s + 28, 64);
        const T first = V::add16(V::add16(c01, c12), V::and_(c23, upper));    // c0+c1, c1+c2+c3
        const T second = V::add16(V::add16(c34, c45), V::and_(c56, upper));   // c3+c4, c4+c5+c6
        const T last = V::add16(c67, c78);                                      // c6+c7
        std::uint8_t* o = out + 20 * g;
        V::store_lanes(o, 20, mean_pixels<V>(first, second, two_three, two_three));
        V::store32_lanes(o + 16, 20, mean_pixels<V>(last, last, twos, twos));
    }
}

// Groups of 4 outputs straight from two source rows, each output the mean of a 2 × 2 block.
template <class V, bool stream>
std::uint32_t box_halve_rows_to(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                                std::uint32_t groups) {
    using T = typename V::T;
    const T pairs = V::bytes(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const T ones = V::bytes(_mm_set1_epi8(1));
    const T alpha = V::bytes(_mm_setr_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1));
    // The block sums of two outputs per lane.
    auto block_sums = [&](const std::uint8_t* t, const std::uint8_t* b) {
        return V::add16(V::maddubs(V::shuffle8(V::load(t), pairs), ones),
                        V::maddubs(V::shuffle8(V::load(b), pairs), ones));
    };
    const std::uint32_t whole = groups - groups % V::lanes;
    for (std::uint32_t g = 0; g < whole; g += V::lanes) {
        const std::size_t at = 32 * std::size_t(g), half = 16 * V::lanes;
        prefetch_ahead(top + at);
        prefetch_ahead(bottom + at);
        const T first = block_sums(top + at, bottom + at), second = block_sums(top + at + half, bottom + at + half);
        const T means = V::pack_order(V::packus16(V::srli16(first, 2), V::srli16(second, 2)));
        if (stream) V::stream_lanes(out + 16 * g, 16, V::or_(means, alpha));
        else V::store_lanes(out + 16 * g, 16, V::or_(means, alpha));
    }
    if (stream) _mm_sfence();
    return whole;
}

// Streamed past the caches when asked and the row starts on 16 bytes.
template <class V>
std::uint32_t box_halve_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                             std::uint32_t groups, bool stream) {
    if (stream && reinterpret_cast<std::uintptr_t>(out) % 16 == 0)
        return box_halve_rows_to<V, true>(top, bottom, out, groups);
    return box_halve_rows_to<V, false>(top, bottom, out, groups);
}

template <class V>
std::uint32_t box_pattern(BoxPattern pattern, const std::uint16_t* sums, std::uint32_t rows, std::uint8_t* out,
                          std::uint32_t groups) {
    const std::uint32_t whole = groups - groups % V::lanes;
    switch (pattern) {
        case BoxPattern::halve: box_halve<V>(sums, rows, out, whole); return whole;
        case BoxPattern::five_to_four: box_five_to_four<V>(sums, rows, out, whole); return whole;
        case BoxPattern::eight_to_five: box_eight_to_five<V>(sums, rows, out, whole); return whole;
        case BoxPattern::none: break;
    }
    return 0;
}

// One output pixel of a span of one to three columns with n = rows × columns at most 16: the sums
// added in 16-bit lanes (masks drop the columns past the span; the loads stay inside the span or the
// pixel after the row) and divided by a multiply-high with ceil(65536 / n). That quotient is exact:
// its error, sum × (ceil(65536 / n) × n − 65536) / 65536n, stays below 1 / n because sum < 65536 / n.
inline __m128i narrow_box_mean(const std::uint16_t* s, std::uint32_t columns, __m128i factor) {
    alignas(16) static constexpr std::uint64_t first_two[4][2] = {{0, 0}, {~0ull, 0}, {~0ull, ~0ull}, {~0ull, ~0ull}};
    alignas(16) static constexpr std::uint64_t third[4][2] = {{0, 0}, {0, 0}, {0, 0}, {~0ull, 0}};
    const __m128i two = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(first_two[columns])));
    const __m128i last = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * (columns - 1))),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(third[columns])));
    const __m128i total = _mm_add_epi16(_mm_add_epi16(two, _mm_srli_si128(two, 8)), last);
    return _mm_mulhi_epu16(total, factor);
}

// Any spans, one output pixel per step. Spans of up to three columns over few rows (every box of a
// downscale to more than half the size) take narrow_box_mean; the others have the sums in 32-bit
// lanes, then (sum + 0.5) / n in single precision, truncated. For n up to max_general_box the
// rounding error stays below 0.5 / n, the distance from (sum + 0.5) / n to the next whole number, so
// that quotient is exact too.
inline void box_columns(const std::uint16_t* sums, std::uint32_t rows, const BoxColumn* columns, std::uint8_t* out,
                        std::uint32_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128 half = _mm_set1_ps(0.5f);
    // The factors of the narrow spans, worked out once a row: none where n is 1 (the sum is the mean) or over 16.
    constexpr std::uint32_t narrow = 3, narrowest_box = 16;
    __m128i factors[narrow + 1];
    bool fast[narrow + 1] = {};
    for (std::uint32_t c = 1; c <= narrow; ++c) {
        const std::uint32_t n = rows * c;
        fast[c] = n >= 2 && n <= narrowest_box;
        factors[c] = _mm_set1_epi16(static_cast<short>(fast[c] ? (65536 + n - 1) / n : 0));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const BoxColumn column = columns[i];
        const std::uint16_t* s = sums + 4 * column.first;
        __m128i mean;
        if (column.count <= narrow && fast[column.count]) {
            mean = narrow_box_mean(s, column.count, factors[column.count]);
        } else {
            __m128i total = zero;
            for (std::uint32_t j = 0; j < column.count; ++j)
                total = _mm_add_epi32(total, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * j)), zero));
            const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(rows * column.count));
            mean = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(total), half), scale));
            mean = _mm_packs_epi32(mean, mean);
        }
        _mm_storeu_si32(out + 4 * i, _mm_or_si128(_mm_packus_epi16(mean, mean), alpha));
    }
}
