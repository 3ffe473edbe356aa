/*
 * Checks the conversions between BGRA and I420, the BGRA downscaler and the splitting of rows
 * among workers. Small uniform frames are compared with worked numbers; a large pseudo-random
 * frame is compared with a plain per-pixel reference, which then also judges each row kernel
 * called directly. Expected bytes are exact, with no tolerance, so a change of rounding in a
 * converter can fail these tests. BGRA frames are tightly packed at four bytes a pixel, while the
 * I420 input may have strides wider than the picture.
 */
#include <gtest/gtest.h>

#include "media/pixel_conversion.hpp"
#include "media/i420_row_kernels.hpp"
#include "media/row_workers.hpp"

#include <cstring>
#include <thread>

namespace corvane::media {
namespace {

// Does not check the size: the refusal test needs an odd width from it.
BgraFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    for (std::size_t i = 0; i < f.data.size(); i += 4) {
        f.data[i] = b;
        f.data[i + 1] = g;
        f.data[i + 2] = r;
        f.data[i + 3] = 255;
    }
    return f;
}

// Every byte different, so that a wrong source position shows.
BgraFrame pattern(std::uint32_t w, std::uint32_t h) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &f.data[(std::size_t(y) * w + x) * 4];
            // A step right adds 7 to blue and 1 to green, a step down adds 1 and 5, so swapped or
            // shifted coordinates change the bytes. Values wrap at 256.
            p[0] = std::uint8_t(x * 7 + y);
            p[1] = std::uint8_t(x + y * 5);
            p[2] = std::uint8_t(x * 3 ^ y);
            p[3] = 255;
        }
    return f;
}

TEST(PixelConversion, BgraToI420GoldenValues) {
    struct Case {
        std::uint8_t b, g, r, y, u, v;
    };
    // For pure red, U is (-38 * 255 + 128) / 256 = -37.35, which the shift takes down to -38,
    // giving 90; division truncating towards zero would give 91.
    const Case cases[] = {
        {255, 255, 255, 235, 128, 128},
        {0, 0, 0, 16, 128, 128},
        {0, 0, 255, 82, 90, 240},  // U needs the shift that rounds towards minus infinity
        {255, 0, 0, 41, 240, 110},
        {0, 255, 0, 144, 54, 34},
    };
    for (const auto& c : cases) {
        for (std::uint32_t width : {2u, 36u}) {  // wide rows go through the bulk path and a tail
            auto out = bgra_to_i420(solid(width, 2, c.b, c.g, c.r));
            ASSERT_TRUE(out.ok());
            EXPECT_EQ(out->y, std::vector<std::uint8_t>(width * 2, c.y)) << int(c.b) << "," << int(c.g) << "," << int(c.r);
            EXPECT_EQ(out->u, std::vector<std::uint8_t>(width / 2, c.u));
            EXPECT_EQ(out->v, std::vector<std::uint8_t>(width / 2, c.v));
        }
    }
}

TEST(PixelConversion, ChromaIsTheTruncatedMeanOfTheBlock) {
    BgraFrame f = solid(2, 2, 0, 0, 0);
    const std::uint8_t reds[] = {255, 0, 0, 254};  // mean 127.25 -> 127
    for (int i = 0; i < 4; ++i) f.data[i * 4 + 2] = reds[i];
    auto out = bgra_to_i420(f);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->u.size(), 1u);
    // Luma keeps each pixel's own red while chroma uses the mean. For 254: 66 * 254 + 128 = 16892,
    // shifted to 65, plus 16 is 81; for 255 it is 82.
    EXPECT_EQ(out->y, (std::vector<std::uint8_t>{82, 16, 16, 81}));
    EXPECT_EQ(out->u[0], ((112 * 0 - 74 * 0 - 38 * 127 + 128) >> 8) + 128);
    EXPECT_EQ(out->v[0], ((112 * 127 + 128) >> 8) + 128);
}

TEST(PixelConversion, BgraToI420RefusesOddOrIncompleteFrames) {
    // In order: odd width, zero width, one byte short of the 16 that 2x2 needs, and odd height,
    // where the data is also too short.
    const BgraFrame cases[] = {
        solid(3, 2, 0, 0, 0),
        BgraFrame{{}, 0, 2},
        BgraFrame{std::vector<std::uint8_t>(15), 2, 2},
        BgraFrame{std::vector<std::uint8_t>(16), 2, 3},
    };
    for (const auto& f : cases) {
        auto out = bgra_to_i420(f);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(format_codec_error(out.error()),
                  "o quadro BGRA precisa ter largura e altura pares e bytes BGRA completos");
    }
}

TEST(PixelConversion, EveryPixelFollowsTheIntegerFormulas) {
    // 1366 is no multiple of 8, 16 or 32, so a loop that takes that many pixels at a time has a
    // remainder to handle; the chroma width, 683, is odd as well.
    const std::uint32_t w = 1366, h = 770;
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    std::uint32_t seed = 12345;
    for (auto& byte : f.data) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 23 to 30, because the low bits of this kind of generator repeat after short
        // periods. Alpha is random too, and the reference ignores it, so a converter that mixed it
        // in would differ.
        byte = std::uint8_t(seed >> 23);
    }
    // Pixels run black, white, white over the first 1024 of row 0, which reaches both ends of the
    // luma range: 16 and 235.
    for (std::size_t i = 0; i < 4096; ++i) f.data[i] = (i / 4) % 3 ? 255 : 0;  // extremes
    auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int(f.data[(std::size_t(y) * w + x) * 4 + c]); };
    std::vector<std::uint8_t> y_ref(std::size_t(w) * h), u_ref(std::size_t(w / 2) * (h / 2)), v_ref(u_ref.size());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            y_ref[std::size_t(y) * w + x] =
                std::uint8_t(((66 * at(x, y, 2) + 129 * at(x, y, 1) + 25 * at(x, y, 0) + 128) >> 8) + 16);
    for (std::uint32_t cy = 0; cy < h / 2; ++cy)
        for (std::uint32_t cx = 0; cx < w / 2; ++cx) {
            int mean[3];
            for (int c = 0; c < 3; ++c)
                mean[c] = (at(2 * cx, 2 * cy, c) + at(2 * cx + 1, 2 * cy, c) + at(2 * cx, 2 * cy + 1, c) +
                           at(2 * cx + 1, 2 * cy + 1, c)) >> 2;
            // The sum can be negative, so it is shifted rather than divided, and 128 is added only
            // afterwards.
            u_ref[std::size_t(cy) * (w / 2) + cx] = std::uint8_t(((112 * mean[0] - 74 * mean[1] - 38 * mean[2] + 128) >> 8) + 128);
            v_ref[std::size_t(cy) * (w / 2) + cx] = std::uint8_t(((112 * mean[2] - 94 * mean[1] - 18 * mean[0] + 128) >> 8) + 128);
        }

    auto out = bgra_to_i420(f);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->y == y_ref && out->u == u_ref && out->v == v_ref);

    // Every row loop this processor can run gives the same bytes.
    for (const auto& kernels : available_i420_row_kernels()) {
        SCOPED_TRACE(kernels.name);
        std::vector<std::uint8_t> y(y_ref.size()), u(u_ref.size()), v(v_ref.size());
        // Each pass handles two picture rows, since one chroma row is made from both. The luma
        // calls take a count of pixels, the chroma call a count of chroma samples, half as many.
        for (std::uint32_t cy = 0; cy < h / 2; ++cy) {
            const std::uint8_t* top = &f.data[std::size_t(2 * cy) * w * 4];
            kernels.luma(top, &y[std::size_t(2 * cy) * w], w);
            kernels.luma(top + w * 4, &y[std::size_t(2 * cy + 1) * w], w);
            kernels.chroma(top, top + w * 4, &u[std::size_t(cy) * (w / 2)], &v[std::size_t(cy) * (w / 2)], w / 2);
        }
        EXPECT_EQ(y, y_ref);
        EXPECT_EQ(u, u_ref);
        EXPECT_EQ(v, v_ref);
    }
}

TEST(PixelConversion, I420ToRgbaGoldenValues) {
    struct Case {
        std::uint8_t y, u, v, r, g, b;
    };
    // Red fits (298 * (Y - 16) + 409 * (V - 128) + 128) >> 8. The third case gives 71441 >> 8 =
    // 279, the fourth -52224 >> 8 = -204, so both ends of the clamp are reached.
    const Case cases[] = {
        {235, 128, 128, 255, 255, 255},
        {16, 128, 128, 0, 0, 0},
        {81, 90, 255, 255, 0, 0},  // red clamped from 279
        {16, 128, 0, 0, 104, 0},   // red clamped from -204
    };
    for (const auto& c : cases) {
        const std::uint8_t y[4] = {c.y, c.y, c.y, c.y};
        const std::uint8_t u[1] = {c.u}, v[1] = {c.v};
        const auto rgba = i420_to_rgba(I420View{y, u, v, 2, 1, 2, 2});
        ASSERT_EQ(rgba.size(), 16u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rgba[i * 4], c.r);
            EXPECT_EQ(rgba[i * 4 + 1], c.g);
            EXPECT_EQ(rgba[i * 4 + 2], c.b);
            EXPECT_EQ(rgba[i * 4 + 3], 255);
        }
    }
}

TEST(PixelConversion, OddWidthUsesTheLastChromaColumnWithStrides) {
    // Both strides exceed the row widths (1365 luma, 683 chroma), so code that steps by width
    // instead of stride misses the marked sample. The odd sizes round up to 683 chroma columns and
    // 33 rows.
    const int w = 1365, h = 65, luma_stride = 1376, chroma_stride = 688;
    const std::size_t chroma_rows = (h + 1) / 2;
    std::vector<std::uint8_t> y(std::size_t(h) * luma_stride, 126), u(chroma_rows * chroma_stride, 128),
        v(chroma_rows * chroma_stride, 128);
    v[32 * chroma_stride + 682] = 255;  // row 64 -> chroma row 32, column 1364 -> chroma column 682
    const auto rgba = i420_to_rgba(I420View{y.data(), u.data(), v.data(), luma_stride, chroma_stride, w, h});
    ASSERT_EQ(rgba.size(), std::size_t(w) * h * 4);
    const std::size_t last = (std::size_t(64) * w + 1364) * 4;
    EXPECT_EQ(rgba[last], 255);            // V 255 saturates red
    EXPECT_EQ(rgba[last - 4 * 2], 128);    // column 1362 uses chroma column 681
    // Row 63 belongs to chroma row 31, so it stays grey: luma 126 with neutral chroma comes out as
    // 128.
    EXPECT_EQ(rgba[(std::size_t(63) * w + 1364) * 4], 128);
}

TEST(PixelConversion, DownscaleCopiesOrCropsWithoutFiltering) {
    const BgraFrame f = pattern(1365, 767);
    const auto same = downscale_bgra(pattern(1366, 768), 1366, 768);
    EXPECT_EQ(same.data, pattern(1366, 768).data);
    // One column and one row less: the top-left part is kept byte for byte. Source rows are 1365
    // pixels apart and output rows 1364, so each row is compared at its own offset.
    const auto cropped = downscale_bgra(f, 1364, 766);
    ASSERT_EQ(cropped.data.size(), 1364u * 766 * 4);
    for (std::uint32_t y : {0u, 300u, 765u})
        EXPECT_EQ(0, std::memcmp(&cropped.data[std::size_t(y) * 1364 * 4], &f.data[std::size_t(y) * 1365 * 4], 1364 * 4));
}

TEST(PixelConversion, BoxFilterAveragesTheSourceSpans) {
    const BgraFrame f = pattern(3840, 2160);
    const auto half = downscale_bgra(f, 1920, 1080);
    for (std::uint32_t y : {0u, 539u, 1079u}) {
        for (std::uint32_t x : {0u, 1000u, 1919u}) {
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) sum += f.data[((2 * y + dy) * std::size_t(3840) + 2 * x + dx) * 4 + c];
                // Both factors are exactly 2, so each output pixel is the sum of a 2x2 block
                // divided by 4, with the fraction dropped.
                EXPECT_EQ(half.data[(std::size_t(y) * 1920 + x) * 4 + c], sum / 4);
            }
            EXPECT_EQ(half.data[(std::size_t(y) * 1920 + x) * 4 + 3], 255);
        }
    }
    // Factor 1.6: column 0 covers source columns 0-1, column 1 covers 1-3; row 0 covers rows 0-1.
    BgraFrame wide = solid(1920, 1080, 0, 0, 0);
    // Only rows 0 and 1 get blue values 10, 20, 30, 40; row 2 stays black, so including it would
    // lower the averages.
    for (std::uint32_t row = 0; row < 2; ++row)
        for (std::uint32_t x = 0; x < 4; ++x) wide.data[(row * 1920 + x) * 4] = std::uint8_t(10 * (x + 1));
    const auto limited = downscale_bgra(wide, 1200, 674);
    EXPECT_EQ(limited.data[0], (10 + 20) * 2 / 4);
    // Column 1 spans 1.6 to 3.2, and each source column it touches counts in full: 180 / 6 = 30.
    // Weighting by covered area would give 28.75. Source column 1 also counts towards output
    // column 0.
    EXPECT_EQ(limited.data[4], (20 + 30 + 40) * 2 / 6);
}

TEST(RowWorkers, SplitFollowsProcessorsAndMinimum) {
    struct Case {
        std::uint32_t rows;
        bool minimum;
        std::uint32_t processors, workers, chunk;
    };
    // With the minimum on, fewer than 64 rows or fewer than two processors give no workers and one
    // chunk of all rows. Workers stop at 8 (1080 / 8 = 135), and chunks round up: 540 / 8 = 67.5
    // becomes 68, leaving 64 rows for the last.
    const Case cases[] = {
        {63, true, 4, 0, 63},  {64, true, 4, 4, 16},  {64, true, 1, 0, 64},  {64, true, 0, 0, 64},
        {1080, true, 16, 8, 135}, {1, false, 4, 4, 1}, {1, false, 0, 1, 1},  {540, false, 8, 8, 68},
        {540, false, 3, 3, 180},
    };
    for (const auto& c : cases) {
        const auto split = plan_row_split(c.rows, c.minimum, c.processors);
        EXPECT_EQ(split.workers, c.workers) << c.rows << " rows, " << c.processors << " processors";
        EXPECT_EQ(split.chunk_rows, c.chunk) << c.rows << " rows, " << c.processors << " processors";
    }
}

TEST(RowWorkers, EveryRowRunsOnceAcrossConcurrentCallers) {
    auto run = [] {
        for (int round = 0; round < 50; ++round) {
            std::vector<int> hits(1000, 0);
            run_row_workers(1000, false, [&](std::uint32_t first, std::uint32_t count) {
                // The plain increment needs no atomics as long as the ranges do not overlap; a row
                // handed out twice or left out shows as a count other than 1.
                for (std::uint32_t r = first; r < first + count; ++r) ++hits[r];
            });
            // Reading the counts here relies on run_row_workers returning only after its rows are
            // done. A failed assertion leaves just this lambda, so the join below still happens.
            for (int h : hits) ASSERT_EQ(h, 1);
        }
    };
    std::thread other(run);
    run();
    other.join();
}

}  // namespace
}  // namespace corvane::media
