// Every form of the conversion rows (portable, SSSE3, AVX2, as far as this processor runs them)
// against the formulas written out, on random pictures of awkward sizes, with and without workers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "media/conversion_row_kernels.hpp"
#include "media/i420_row_kernels.hpp"
#include "media/pixel_conversion.hpp"

namespace corvane::media {
namespace {

struct Size {
    std::uint32_t width, height;
};

std::string text(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The helpers below stay simple loops over raw pointers: the sanitizer run builds them unoptimised.
std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    // Three spare bytes let the last 4-byte copy run past `count`: for 5 bytes the copies end at
    // 8. The resize at the end cuts the surplus off.
    std::vector<std::uint8_t> bytes(count + 3);
    std::uint8_t* p = bytes.data();
    // Xorshift never leaves a state of 0, so the seed is made non-zero.
    seed |= 1;
    for (std::size_t i = 0; i < count; i += 4, p += 4) {  // xorshift32: every bit varies
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        std::memcpy(p, &seed, 4);
    }
    bytes.resize(count);
    return bytes;
}

// Where two byte vectors first differ, or "" when they are equal.
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    // memcmp settles quickly whether there is a difference. The byte loop below is reached just
    // when there is one, so it needs no bound.
    if (got.empty() || std::memcmp(got.data(), want.data(), got.size()) == 0) return "";
    std::size_t i = 0;
    while (got[i] == want[i]) ++i;
    return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
}

// Every form on the calling thread, and the chosen one with the row workers (whose chunks start
// and end at other rows).
std::vector<std::pair<const ConversionRowKernels*, bool>> forms_to_check() {
    std::vector<std::pair<const ConversionRowKernels*, bool>> forms;
    for (const ConversionRowKernels* kernels : available_conversion_row_kernels()) forms.emplace_back(kernels, false);
    forms.emplace_back(&conversion_row_kernels(), true);
    return forms;
}

// Odd sizes leave a last chroma column or row that serves a single luma one, and the mix of widths
// gives row tails of different lengths.
constexpr Size kernel_sizes[] = {{1, 1}, {2, 2}, {17, 9}, {1919, 1079}, {1920, 1080}, {3840, 2160}};

std::uint8_t clamped(int value) { return std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

std::vector<std::uint8_t> rgba_by_formula(const I420View& p) {
    std::vector<std::uint8_t> rgba(std::size_t(p.width) * p.height * 4);
    std::uint8_t* px = rgba.data();
    for (int r = 0; r < p.height; ++r) {
        const std::uint8_t* y = p.y + r * p.luma_stride;
        // r / 2 is evaluated first, so two luma rows share one chroma row.
        const std::uint8_t* u = p.u + r / 2 * p.chroma_stride;
        const std::uint8_t* v = p.v + r / 2 * p.chroma_stride;
        for (int c = 0; c < p.width; ++c, px += 4) {
            // Fixed point with 8 fraction bits, 128 being the half for rounding. Without colour (u
            // = v = 128), y = 16 gives 128 >> 8 = 0 and y = 235 gives 65390 >> 8 = 255. y = 0
            // gives -19, which the clamp turns into 0.
            const int luma = 298 * (y[c] - 16) + 128, cu = u[c / 2] - 128, cv = v[c / 2] - 128;
            px[0] = clamped((luma + 409 * cv) >> 8);
            px[1] = clamped((luma - 100 * cu - 208 * cv) >> 8);
            px[2] = clamped((luma + 516 * cu) >> 8);
            px[3] = 255;
        }
    }
    return rgba;
}

TEST(ConversionRows, EveryI420ToRgbaFormFollowsTheFormulas) {
    for (const Size size : kernel_sizes) {
        // Padded strides, as the decoder hands out; the first rows hold the extremes.
        const int luma_stride = int(size.width) + 7, chroma_stride = int(size.width + 1) / 2 + 3;
        // Rounded up: 9 luma rows need 5 chroma rows.
        const std::size_t chroma_rows = (size.height + 1) / 2;
        auto y = random_bytes(std::size_t(luma_stride) * size.height, size.width);
        auto u = random_bytes(chroma_rows * chroma_stride, size.height);
        auto v = random_bytes(chroma_rows * chroma_stride, size.width + size.height);
        const std::uint8_t extremes[] = {0, 255, 16, 235, 240, 1, 254, 128};
        for (std::size_t i = 0; i < std::min<std::size_t>(y.size(), 512); ++i) y[i] = extremes[i % 8];
        for (std::size_t i = 0; i < std::min<std::size_t>(u.size(), 256); ++i) {
            // In the first 64 bytes u keeps one value for 8 samples while v runs through all 8, so
            // all pairs of extremes occur. Each further block of 64 shifts v by one, so in a wide
            // picture the pairs meet other luma values, whose pattern repeats every 4 chroma
            // samples.
            u[i] = extremes[i / 8 % 8];
            v[i] = extremes[(i / 64 + i) % 8];
        }
        const I420View view{y.data(), u.data(), v.data(), luma_stride, chroma_stride, int(size.width), int(size.height)};
        const auto want = rgba_by_formula(view);
        for (const auto& [kernels, workers] : forms_to_check()) {
            std::vector<std::uint8_t> got(5, 0xAB);  // reused storage of another size
            i420_to_rgba(view, got, *kernels, workers);
            EXPECT_EQ(first_difference(got, want), "")
                << kernels->name << (workers ? " with workers, " : " on one thread, ") << text(size);
        }
    }
}

// Row pairs written with ordinary stores and streamed past the caches give the same bytes; a
// streamed row needs 16-byte aligned output, so both start there.
TEST(ConversionRows, StreamedAndStoredRgbaRowsAgree) {
    constexpr std::uint32_t width = 1000;  // whole blocks of every form, then a tail
    const auto y = random_bytes(2 * width, 3), u = random_bytes(width / 2, 4), v = random_bytes(width / 2, 5);
    const std::vector<std::uint8_t> y0(y.begin(), y.begin() + width), y1(y.begin() + width, y.end());
    // A chroma stride of 0 is enough, since both luma rows use chroma row 0.
    const I420View view{y.data(), u.data(), v.data(), int(width), 0, int(width), 2};
    const auto want = rgba_by_formula(view);
    for (const ConversionRowKernels* kernels : available_conversion_row_kernels()) {
        for (const bool stream : {false, true}) {
            // The second row starts 4000 bytes in, a multiple of 16, so it is aligned for
            // streaming as well.
            alignas(64) static std::uint8_t rgba[2 * width * 4];
            // The array is static and shared by all rounds; without clearing it, bytes left by the
            // round before could pass for this one's.
            std::memset(rgba, 0, sizeof rgba);
            kernels->rgba_rows(y0.data(), y1.data(), u.data(), v.data(), rgba, rgba + width * 4, width, stream);
            const std::vector<std::uint8_t> got(rgba, rgba + sizeof rgba);
            EXPECT_EQ(first_difference(got, want), "") << kernels->name << (stream ? " streamed" : " stored");
        }
    }
}

// The box filter written out: spans by the double formulas, truncated means, alpha 255; the top-left
// part when only an odd last column or row goes.
BgraFrame box_by_formula(const BgraFrame& f, Size to) {
    // True when an axis keeps its size or loses the last pixel of an odd count: 17 to 16 is a
    // crop, while 2 to 1 is averaged.
    auto crop = [](std::uint32_t from, std::uint32_t target) { return target == from || (target + 1 == from && from % 2); };
    auto spans = [](std::uint32_t from, std::uint32_t target) {
        // Output i covers the source from floor(i * s) up to but not including ceil((i + 1) * s),
        // with at least one pixel and none past the end. For 8 to 5, s = 1.6 gives 0-2, 1-4, 3-5,
        // 4-7 and 6-8, so neighbours can share a source pixel.
        const double s = double(from) / target;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (std::uint32_t i = 0; i < target; ++i) {
            const auto first = std::uint32_t(std::floor(i * s));
            out.emplace_back(first, std::min(std::max(std::uint32_t(std::ceil((i + 1) * s)), first + 1), from));
        }
        return out;
    };
    BgraFrame out{std::vector<std::uint8_t>(std::size_t(to.width) * to.height * 4), to.width, to.height};
    std::uint8_t* px = out.data.data();
    const std::uint8_t* source = f.data.data();
    // Both axes have to qualify, otherwise both go through the box filter. The rows are copied
    // whole, so alpha keeps its source value here, whereas the averaged path writes 255.
    if (crop(f.width, to.width) && crop(f.height, to.height)) {
        for (std::uint32_t r = 0; r < to.height; ++r)
            std::memcpy(px + std::size_t(r) * to.width * 4, source + std::size_t(r) * f.width * 4, to.width * 4);
        return out;
    }
    const auto columns = spans(f.width, to.width), rows = spans(f.height, to.height);
    for (std::uint32_t r = 0; r < to.height; ++r) {
        const auto [y0, y1] = rows[r];
        for (std::uint32_t c = 0; c < to.width; ++c, px += 4) {
            const auto [x0, x1] = columns[c];
            // 32 bits are enough: the largest box in these tests, 640 × 1080 pixels for 3840 ×
            // 2160 to 6 × 2, sums to about 176 million.
            std::uint32_t sum[3] = {0, 0, 0};
            for (std::uint32_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = source + (std::size_t(y) * f.width + x0) * 4;
                for (std::uint32_t x = x0; x < x1; ++x, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const std::uint32_t n = (x1 - x0) * (y1 - y0);
            // Integer division drops the remainder, so a form that rounds to nearest would fail
            // the comparison.
            for (int ch = 0; ch < 3; ++ch) px[ch] = std::uint8_t(sum[ch] / n);
            px[3] = 255;
        }
    }
    return out;
}

I420Frame i420_by_formula(const BgraFrame& f) {
    // Takes even sizes: with an odd one, w / 2 or h / 2 would leave the last column or row without
    // chroma.
    const std::uint32_t w = f.width, h = f.height;
    I420Frame out{std::vector<std::uint8_t>(std::size_t(w) * h), std::vector<std::uint8_t>(std::size_t(w / 2) * (h / 2)),
                  std::vector<std::uint8_t>(std::size_t(w / 2) * (h / 2)), w, h};
    const std::uint8_t* px = f.data.data();
    // Black gives 16 and white ((220 * 255 + 128) >> 8) + 16 = 235, so the result fits a byte
    // without a clamp.
    for (std::size_t i = 0; i < out.y.size(); ++i, px += 4)
        out.y[i] = std::uint8_t(((66 * px[2] + 129 * px[1] + 25 * px[0] + 128) >> 8) + 16);
    for (std::uint32_t cy = 0; cy < h / 2; ++cy)
        for (std::uint32_t cx = 0; cx < w / 2; ++cx) {
            // a and b are the upper and lower left pixels of a 2 × 2 block; index c + 4 reaches
            // the pixel to the right.
            const std::uint8_t* a = &f.data[(std::size_t(2 * cy) * w + 2 * cx) * 4];
            const std::uint8_t* b = a + std::size_t(w) * 4;
            int mean[3];
            // The mean is truncated before the colour formula is applied. Averaging four finished
            // chroma values instead could give other results.
            for (int c = 0; c < 3; ++c) mean[c] = (a[c] + a[c + 4] + b[c] + b[c + 4]) >> 2;
            // The factors cancel out (112 - 74 - 38 = 0), so any grey gives exactly 128; the same
            // holds for v with 112 - 94 - 18.
            out.u[std::size_t(cy) * (w / 2) + cx] = std::uint8_t(((112 * mean[0] - 74 * mean[1] - 38 * mean[2] + 128) >> 8) + 128);
            out.v[std::size_t(cy) * (w / 2) + cx] = std::uint8_t(((112 * mean[2] - 94 * mean[1] - 18 * mean[0] + 128) >> 8) + 128);
        }
    return out;
}

TEST(ConversionRows, EveryBgraToI420FormFollowsTheFormulas) {
    // Widths with tails after the widest step, and an odd number of chroma columns.
    constexpr Size sizes[] = {{2, 2}, {18, 10}, {66, 4}, {1918, 1078}, {1920, 1080}, {3840, 2160}};
    for (const Size size : sizes) {
        BgraFrame frame{random_bytes(std::size_t(size.width) * size.height * 4, size.width), size.width, size.height};
        for (std::size_t i = 0; i < frame.data.size() && i < 4 * std::size_t(size.width); ++i)
            frame.data[i] = (i / 4) % 3 ? 255 : 0;  // extremes in the first row
        const I420Frame want = i420_by_formula(frame);
        for (const I420RowKernels& kernels : available_i420_row_kernels()) {
            // Each form runs both ways here, unlike in forms_to_check, which tries the workers
            // with the chosen form alone.
            for (const bool workers : {false, true}) {
                I420Frame got;
                ASSERT_TRUE(bgra_to_i420(frame, got, kernels, workers).ok());
                const std::string where = std::string(kernels.name) + (workers ? " with workers, " : ", ") + text(size);
                EXPECT_EQ(first_difference(got.y, want.y), "") << where;
                EXPECT_EQ(first_difference(got.u, want.u), "") << where;
                EXPECT_EQ(first_difference(got.v, want.v), "") << where;
            }
        }
    }
}

TEST(ConversionRows, EveryDownscaleFormFollowsTheBoxFilter) {
    struct Case {
        Size from, to;
    };
    // The list mixes ratios: 1920 to 960 halves, 1920 to 1536 is five to four, 1920 to 1200 is
    // eight to five, 17 × 9 to 16 × 8 is a plain crop, and 3840 × 2160 to 6 × 2 has the largest
    // boxes.
    const Case cases[] = {
        {{1, 1}, {1, 1}},         {{2, 2}, {1, 1}},         {{17, 9}, {5, 4}},       {{17, 9}, {16, 8}},
        {{17, 9}, {8, 4}},        {{1919, 1079}, {1200, 674}}, {{1919, 1079}, {1918, 1078}},
        {{1920, 1080}, {1200, 674}}, {{1920, 1080}, {1536, 864}}, {{1920, 1080}, {960, 540}},
        {{1920, 1080}, {1001, 999}}, {{3840, 2160}, {1920, 1080}}, {{3840, 2160}, {1200, 674}},
        {{3840, 2160}, {6, 2}},
    };
    for (const Case& c : cases) {
        BgraFrame frame{random_bytes(std::size_t(c.from.width) * c.from.height * 4, c.from.width * 31 + c.to.width),
                        c.from.width, c.from.height};
        for (std::size_t i = 0; i < std::min<std::size_t>(frame.data.size(), 4096); ++i) frame.data[i] = (i / 4) % 3 ? 255 : 0;  // extremes
        const BgraFrame want = box_by_formula(frame, c.to);
        for (const auto& [kernels, workers] : forms_to_check()) {
            BgraFrame got{std::vector<std::uint8_t>(9, 0xAB), 3, 3};  // reused storage of another size
            downscale_bgra(frame, c.to.width, c.to.height, got, *kernels, workers);
            EXPECT_EQ(got.width, c.to.width);
            EXPECT_EQ(got.height, c.to.height);
            EXPECT_EQ(first_difference(got.data, want.data), "")
                << kernels->name << (workers ? " with workers, " : " on one thread, ") << text(c.from) << " to "
                << text(c.to);
        }
    }
}

// The divisions of the patterned and general rows at the largest sums they accept: every column
// sum at its limit (255 × rows), at 0, or random.
TEST(ConversionRows, BoxRowsDivideExactlyUpToTheirLargestBoxes) {
    // Describes one group of a pattern: `source` columns yield `outputs` pixels, and pixel p
    // averages counts[p] columns from firsts[p] on. The numbers follow the span formulas of
    // box_by_formula.
    struct Shape {
        BoxPattern pattern;
        std::uint32_t outputs, source;
        std::vector<std::uint32_t> firsts, counts;
    };
    const Shape shapes[] = {
        {BoxPattern::halve, 4, 8, {0, 2, 4, 6}, {2, 2, 2, 2}},
        {BoxPattern::five_to_four, 4, 5, {0, 1, 2, 3}, {2, 2, 2, 2}},
        {BoxPattern::eight_to_five, 5, 8, {0, 1, 3, 4, 6}, {2, 3, 2, 3, 2}},
    };
    constexpr std::uint32_t groups = 9;
    // Roughly a quarter of the sums sit at the limit and a quarter at 0. The limit fits the 16-bit
    // element up to 257 rows (255 × 257 = 65535). One column more than asked for is filled.
    auto sums_for = [](std::size_t columns, std::uint32_t rows, std::uint32_t seed) {
        std::vector<std::uint16_t> sums((columns + 1) * 4);
        const auto noise = random_bytes(sums.size() * 2, seed);
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const std::uint32_t limit = 255 * rows, pick = noise[2 * i] % 4;
            sums[i] = std::uint16_t(pick == 0 ? limit : pick == 1 ? 0 : (noise[2 * i] << 8 | noise[2 * i + 1]) % (limit + 1));
        }
        return sums;
    };
    for (const ConversionRowKernels* kernels : available_conversion_row_kernels()) {
        for (const Shape& shape : shapes) {
            const std::uint32_t widest = *std::max_element(shape.counts.begin(), shape.counts.end());
            std::vector<BoxColumn> columns;
            // Lays the groups side by side: with eight to five, output 2 of group 1 starts at
            // source column 8 + 3 = 11.
            for (std::uint32_t g = 0; g < groups; ++g)
                for (std::uint32_t p = 0; p < shape.outputs; ++p)
                    columns.push_back({g * shape.source + shape.firsts[p], shape.counts[p]});
            // The row count rises until the widest span of the shape would exceed the largest box
            // allowed for patterns.
            for (std::uint32_t rows = 1; rows * widest <= max_pattern_box; ++rows) {
                const auto sums = sums_for(groups * shape.source, rows, rows * 7 + shape.outputs);
                std::vector<std::uint8_t> want(columns.size() * 4), got(columns.size() * 4);
                portable_conversion_rows.box_columns(sums.data(), rows, columns.data(), want.data(), std::uint32_t(columns.size()));
                // box_pattern returns the number of groups it did, which need not be all of them.
                // box_columns finishes from output `done` on, so the joined row must match the
                // portable reference in full.
                const std::uint32_t done = kernels->box_pattern(shape.pattern, sums.data(), rows, got.data(), groups) * shape.outputs;
                kernels->box_columns(sums.data(), rows, columns.data() + done, got.data() + 4 * done,
                                     std::uint32_t(columns.size()) - done);
                EXPECT_EQ(first_difference(got, want), "") << kernels->name << ", pattern " << int(shape.pattern) << ", "
                                                           << rows << " rows";
            }
        }
        // General spans up to the largest box.
        for (std::uint32_t rows : {1u, 2u, 3u, 9u, 100u, max_summed_rows}) {
            std::vector<BoxColumn> columns;
            std::uint32_t first = 0;
            // Counts grow 1, 2, 3, 5, 7, 10, 14 and so on, while the starts move by about half a
            // span, so the wider spans overlap. The list ends at the largest box allowed or at 64
            // spans.
            for (std::uint32_t count = 1; rows * count <= max_general_box && columns.size() < 64; count += 1 + count / 3) {
                columns.push_back({first, count});
                first += count / 2 + 1;
            }
            // `first` has already moved past the start of the last span, so adding that span's
            // count covers its end.
            const auto sums = sums_for(first + columns.back().count, rows, rows);
            std::vector<std::uint8_t> want(columns.size() * 4), got(columns.size() * 4);
            portable_conversion_rows.box_columns(sums.data(), rows, columns.data(), want.data(), std::uint32_t(columns.size()));
            kernels->box_columns(sums.data(), rows, columns.data(), got.data(), std::uint32_t(columns.size()));
            EXPECT_EQ(first_difference(got, want), "") << kernels->name << ", general spans, " << rows << " rows";
        }
    }
}

TEST(ConversionRows, ReusedStorageIsNotReallocated) {
    const BgraFrame frame{random_bytes(1920 * 1080 * 4, 5), 1920, 1080};
    EncoderPicture picture;
    ASSERT_TRUE(picture.update(frame, 1200, 674).ok());
    // The address of the luma plane shows whether the second update kept its storage.
    const std::uint8_t* y = picture.picture().y.data();
    ASSERT_TRUE(picture.update(frame, 1200, 674).ok());
    EXPECT_EQ(picture.picture().y.data(), y);
    // Keeping the storage must not change the content, so it is compared with a downscale and
    // conversion into fresh buffers.
    EXPECT_EQ(picture.picture().y, bgra_to_i420(downscale_bgra(frame, 1200, 674)).value().y);

    std::vector<std::uint8_t> rgba;
    const I420Frame& p = picture.picture();
    const I420View view{p.y.data(), p.u.data(), p.v.data(), 1200, 600, 1200, 674};
    i420_to_rgba(view, rgba);
    const std::uint8_t* storage = rgba.data();
    // The strides stay 1200 and 600 while the picture shrinks to 1000 × 600, so its top-left part
    // is read. Resizing a std::vector to fewer bytes keeps its storage, whereas a newly built one
    // would show in the address.
    i420_to_rgba(I420View{p.y.data(), p.u.data(), p.v.data(), 1200, 600, 1000, 600}, rgba);  // smaller
    EXPECT_EQ(rgba.data(), storage);
    EXPECT_EQ(rgba.size(), 1000u * 600 * 4);
}

}  // namespace
}  // namespace corvane::media
