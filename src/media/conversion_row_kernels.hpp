#pragma once
// The row loops of the I420 to RGBA conversion and of the box filter, in the widest form the
// processor runs. Every form gives exactly the bytes of the portable one.
//
// This header is also read by the translation units built for SSSE3 and AVX2: it defines nothing
// inline, so that no code compiled there for a wider instruction set is shared with other code.

#include <cstdint>
#include <vector>

namespace corvane::media {

// Source columns first .. first + count - 1 of one box-filter output column.
struct BoxColumn {
    std::uint32_t first;
    std::uint32_t count;
};

// Output columns that repeat one layout of source columns, so that a fixed shuffle sums them.
enum class BoxPattern : std::uint8_t {
    none,
    halve,          // 2:1, each output pixel from two columns; a group is 4 outputs from 8 columns
    five_to_four,   // 1.25, two columns each, one column skipped; a group is 4 outputs from 5 columns
    eight_to_five,  // 1.6, 2, 3, 2, 3, 2 overlapping columns; a group is 5 outputs from 8 columns
};

// The most rows whose 16-bit column sums cannot overflow: 257 × 255 = 65535.
inline constexpr std::uint32_t max_summed_rows = 257;
// The largest box (rows × columns) that the pattern rows divide exactly.
inline constexpr std::uint32_t max_pattern_box = 16;
// The largest box that box_columns divides exactly.
inline constexpr std::uint32_t max_general_box = 8192;

struct ConversionRowKernels {
    const char* name;

    // RGBA of one picture row, or of two rows that share one chroma row (`y1` and `rgba1` null
    // for one row). `u` and `v` hold the chroma of the row's first pixel onwards. `stream` writes
    // past the caches, for a picture larger than they hold.
    void (*rgba_rows)(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
                      std::uint8_t* rgba0, std::uint8_t* rgba1, std::uint32_t width, bool stream);

    // Per pixel, the 16-bit sums of blue, green, red and alpha over `count` BGRA rows (1 to
    // max_summed_rows) of `width` pixels.
    void (*column_sums)(const std::uint8_t* const* rows, std::uint32_t count, std::uint16_t* sums,
                        std::uint32_t width);

    // The first groups of a patterned output row from column sums of `rows` rows (rows times the
    // widest span at most max_pattern_box). Returns how many of `groups` it wrote; the caller
    // writes the rest with box_columns. The sums must be readable one pixel past the row.
    std::uint32_t (*box_pattern)(BoxPattern pattern, const std::uint16_t* sums, std::uint32_t rows,
                                 std::uint8_t* bgra, std::uint32_t groups);

    // Like box_pattern for BoxPattern::halve over two rows, straight from the source rows; `stream`
    // writes past the caches, for a picture larger than they hold.
    std::uint32_t (*box_halve_rows)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* bgra,
                                    std::uint32_t groups, bool stream);

    // `count` output pixels, each the truncated mean of its columns' sums of `rows` rows, alpha 255
    // (rows times a column's span at most max_general_box).
    void (*box_columns)(const std::uint16_t* sums, std::uint32_t rows, const BoxColumn* columns, std::uint8_t* bgra,
                        std::uint32_t count);
};

// The fastest rows this processor runs, chosen once.
const ConversionRowKernels& conversion_row_kernels();

// Every form this processor runs, the portable one first.
std::vector<const ConversionRowKernels*> available_conversion_row_kernels();

extern const ConversionRowKernels portable_conversion_rows;
// The portable sums of pixels first .. width - 1, for the tails of the wider forms.
void column_sums_tail(const std::uint8_t* const* rows, std::uint32_t count, std::uint16_t* sums, std::uint32_t first,
                      std::uint32_t width);
#if defined(__x86_64__) || defined(__i386__)
extern const ConversionRowKernels ssse3_conversion_rows;
extern const ConversionRowKernels avx2_conversion_rows;
#endif

}  // namespace corvane::media
