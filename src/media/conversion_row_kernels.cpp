/*
 * Supplies the portable row loops for I420 to RGBA conversion and box filtering, and picks the set
 * of loops the processor can run. Callers go through the function table returned by
 * conversion_row_kernels, which takes the last entry of available_conversion_row_kernels. The
 * portable loops define the bytes that the wider forms must reproduce, so a change to their
 * arithmetic has to be made in those too.
 */
#include "media/conversion_row_kernels.hpp"

#include <array>

namespace corvane::media {

namespace {

// The lookup tables of the I420 to RGBA formulas, built once on first use.
struct YuvTables {
    std::array<std::int32_t, 256> luma, red_v, green_u, green_v, blue_u;
    YuvTables() {
        for (std::int32_t i = 0; i < 256; ++i) {
            // Fixed point with 8 fraction bits: this is 298 * (i - 16) + 128, where the 128 rounds
            // the later shift by 8. Luma 16 with neutral chroma 128 gives 128 >> 8 = 0, and luma
            // 235 gives 65390 >> 8 = 255.
            luma[i] = 298 * i - 4640;
            red_v[i] = 409 * (i - 128);
            green_u[i] = -100 * (i - 128);
            green_v[i] = -208 * (i - 128);
            blue_u[i] = 516 * (i - 128);
        }
    }
};

const YuvTables& yuv_tables() {
    static const YuvTables tables;
    return tables;
}

std::uint8_t clamp_byte(std::int32_t value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

void rgba_row(const YuvTables& t, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
              std::uint8_t* rgba, std::uint32_t width) {
    for (std::uint32_t c = 0; c < width; ++c) {
        const std::int32_t l = t.luma[y[c]];
        // Two neighbouring pixels share a chroma sample, so the row must start on an even picture
        // column.
        const std::uint8_t cu = u[c / 2], cv = v[c / 2];
        // The sum can be negative or exceed 255 after the shift, hence the clamp.
        rgba[4 * c] = clamp_byte((l + t.red_v[cv]) >> 8);
        rgba[4 * c + 1] = clamp_byte((l + t.green_u[cu] + t.green_v[cv]) >> 8);
        rgba[4 * c + 2] = clamp_byte((l + t.blue_u[cu]) >> 8);
        rgba[4 * c + 3] = 255;
    }
}

void rgba_rows_portable(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v,
                        std::uint8_t* rgba0, std::uint8_t* rgba1, std::uint32_t width, bool) {
    const YuvTables& t = yuv_tables();
    rgba_row(t, y0, u, v, rgba0, width);
    if (y1) rgba_row(t, y1, u, v, rgba1, width);
}

void column_sums_portable(const std::uint8_t* const* rows, std::uint32_t count, std::uint16_t* sums,
                          std::uint32_t width) {
    const std::uint32_t values = width * 4;
    // The first row assigns, so the caller need not clear the sums; count must be at least 1.
    for (std::uint32_t i = 0; i < values; ++i) sums[i] = rows[0][i];
    for (std::uint32_t k = 1; k < count; ++k)
        for (std::uint32_t i = 0; i < values; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + rows[k][i]);
}

// Writing no groups is a valid answer: the caller then produces the whole row with box_columns.
std::uint32_t box_pattern_portable(BoxPattern, const std::uint16_t*, std::uint32_t, std::uint8_t*, std::uint32_t) {
    return 0;
}

std::uint32_t box_halve_rows_portable(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint32_t, bool) {
    return 0;
}

void box_columns_portable(const std::uint16_t* sums, std::uint32_t rows, const BoxColumn* columns, std::uint8_t* bgra,
                          std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const BoxColumn column = columns[i];
        std::uint32_t channel[3] = {0, 0, 0};
        for (std::uint32_t x = column.first; x < column.first + column.count; ++x)
            for (int c = 0; c < 3; ++c) channel[c] += sums[4 * x + c];
        // The divisor is the number of source pixels in the box, so neither factor may be 0. Two
        // rows with column sums 30 and 33 give 63 / 4 = 15.
        const std::uint32_t n = rows * column.count;
        for (int c = 0; c < 3; ++c) bgra[4 * i + c] = static_cast<std::uint8_t>(channel[c] / n);
        bgra[4 * i + 3] = 255;
    }
}

}  // namespace

void column_sums_tail(const std::uint8_t* const* rows, std::uint32_t count, std::uint16_t* sums,
                               std::uint32_t first, std::uint32_t width) {
    const std::uint32_t values = width * 4;
    for (std::uint32_t i = first * 4; i < values; ++i) {
        std::uint32_t sum = 0;
        for (std::uint32_t k = 0; k < count; ++k) sum += rows[k][i];
        sums[i] = static_cast<std::uint16_t>(sum);
    }
}

// Initialised by position, so the order must follow the fields of ConversionRowKernels.
const ConversionRowKernels portable_conversion_rows{"portable", rgba_rows_portable, column_sums_portable,
                                                    box_pattern_portable, box_halve_rows_portable,
                                                    box_columns_portable};

std::vector<const ConversionRowKernels*> available_conversion_row_kernels() {
    // Ordered from narrowest to widest, because conversion_row_kernels takes the last entry as the
    // best.
    std::vector<const ConversionRowKernels*> kernels{&portable_conversion_rows};
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) {
        kernels.push_back(&ssse3_conversion_rows);
        if (__builtin_cpu_supports("avx2")) kernels.push_back(&avx2_conversion_rows);
    }
#endif
    return kernels;
}

const ConversionRowKernels& conversion_row_kernels() {
    // The vector is temporary, but its pointers refer to namespace-scope tables, so the reference
    // stays valid.
    static const ConversionRowKernels& best = *available_conversion_row_kernels().back();
    return best;
}

}  // namespace corvane::media
