#pragma once
// The row loops of the BGRA to I420 conversion, in the widest form the processor runs. Every form
// gives exactly the bytes of the integer formulas.

#include <cstdint>
#include <vector>

namespace corvane::media {

struct I420RowKernels {
    const char* name;
    // Y of `width` pixels of one row.
    void (*luma)(const std::uint8_t* bgra, std::uint8_t* y, std::uint32_t width);
    // U and V of `chroma_width` 2 × 2 blocks whose rows are `top` and `bottom`.
    void (*chroma)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* u, std::uint8_t* v,
                   std::uint32_t chroma_width);
    // One chroma row: Y of the `width` (even) pixels of `top` and `bottom`, and U and V of their blocks.
    void (*block_row)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top, std::uint8_t* y_bottom,
                      std::uint8_t* u, std::uint8_t* v, std::uint32_t width);
};

// The fastest kernels this processor runs, chosen once.
const I420RowKernels& i420_row_kernels();

// Every form this processor runs, the portable one first.
std::vector<I420RowKernels> available_i420_row_kernels();

}  // namespace corvane::media
