// Every form of the conversion rows (portable, SSSE3, AVX2, as far as this processor runs them)
// against the formulas written out, on random pictures of awkward sizes, with and without workers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "media/conversion_row_kernels.hpp"
#include "media/pixel_conversion.hpp"

namespace corvane::media {
namespace {

struct Size {
    std::uint32_t width, height;
};

std::string text(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = std::uint8_t(seed >> 23);
    }
    return bytes;
}

// Where two byte vectors first differ, or "" when they are equal.
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    return "";
}

constexpr Size kernel_sizes[] = {{1, 1}, {2, 2}, {17, 9}, {1919, 1079}, {1920, 1080}, {3840, 2160}};

std::uint8_t clamped(int value) { return std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

std::vector<std::uint8_t> rgba_by_formula(const I420View& p) {
    std::vector<std::uint8_t> rgba(std::size_t(p.width) * p.height * 4);
    for (int r = 0; r < p.height; ++r)
        for (int c = 0; c < p.width; ++c) {
            const int y = p.y[r * p.luma_stride + c], u = p.u[r / 2 * p.chroma_stride + c / 2] - 128,
                      v = p.v[r / 2 * p.chroma_stride + c / 2] - 128;
            auto* px = &rgba[(std::size_t(r) * p.width + c) * 4];
            px[0] = clamped((298 * (y - 16) + 409 * v + 128) >> 8);
            px[1] = clamped((298 * (y - 16) - 100 * u - 208 * v + 128) >> 8);
            px[2] = clamped((298 * (y - 16) + 516 * u + 128) >> 8);
            px[3] = 255;
        }
    return rgba;
}

TEST(ConversionRows, EveryI420ToRgbaFormFollowsTheFormulas) {
    for (const Size size : kernel_sizes) {
        // Padded strides, as the decoder hands out; the first rows hold the extremes.
        const int luma_stride = int(size.width) + 7, chroma_stride = int(size.width + 1) / 2 + 3;
        const std::size_t chroma_rows = (size.height + 1) / 2;
        auto y = random_bytes(std::size_t(luma_stride) * size.height, size.width);
        auto u = random_bytes(chroma_rows * chroma_stride, size.height);
        auto v = random_bytes(chroma_rows * chroma_stride, size.width + size.height);
        const std::uint8_t extremes[] = {0, 255, 16, 235, 240, 1, 254, 128};
        for (std::size_t i = 0; i < std::min<std::size_t>(y.size(), 512); ++i) y[i] = extremes[i % 8];
        for (std::size_t i = 0; i < std::min<std::size_t>(u.size(), 256); ++i) {
            u[i] = extremes[i / 8 % 8];
            v[i] = extremes[(i / 64 + i) % 8];
        }
        const I420View view{y.data(), u.data(), v.data(), luma_stride, chroma_stride, int(size.width), int(size.height)};
        const auto want = rgba_by_formula(view);
        for (const ConversionRowKernels* kernels : available_conversion_row_kernels()) {
            for (bool workers : {false, true}) {
                std::vector<std::uint8_t> got(5, 0xAB);  // reused storage of another size
                i420_to_rgba(view, got, *kernels, workers);
                EXPECT_EQ(first_difference(got, want), "")
                    << kernels->name << (workers ? " with workers, " : " on one thread, ") << text(size);
            }
        }
    }
}

// The box filter written out: spans by the double formulas, truncated means, alpha 255; the top-left
// part when only an odd last column or row goes.
BgraFrame box_by_formula(const BgraFrame& f, Size to) {
    auto crop = [](std::uint32_t from, std::uint32_t target) { return target == from || (target + 1 == from && from % 2); };
    BgraFrame out{std::vector<std::uint8_t>(std::size_t(to.width) * to.height * 4), to.width, to.height};
    const bool copy = crop(f.width, to.width) && crop(f.height, to.height);
    const double sx = double(f.width) / to.width, sy = double(f.height) / to.height;
    auto span = [](std::uint32_t i, double s, std::uint32_t limit) {
        const auto first = std::uint32_t(std::floor(i * s));
        const auto end = std::min(std::max(std::uint32_t(std::ceil((i + 1) * s)), first + 1), limit);
        return std::pair{first, end};
    };
    for (std::uint32_t r = 0; r < to.height; ++r)
        for (std::uint32_t c = 0; c < to.width; ++c) {
            auto* px = &out.data[(std::size_t(r) * to.width + c) * 4];
            if (copy) {
                std::memcpy(px, &f.data[(std::size_t(r) * f.width + c) * 4], 4);
                continue;
            }
            const auto [x0, x1] = span(c, sx, f.width);
            const auto [y0, y1] = span(r, sy, f.height);
            for (int ch = 0; ch < 3; ++ch) {
                std::uint32_t sum = 0;
                for (std::uint32_t y = y0; y < y1; ++y)
                    for (std::uint32_t x = x0; x < x1; ++x) sum += f.data[(std::size_t(y) * f.width + x) * 4 + ch];
                px[ch] = std::uint8_t(sum / ((x1 - x0) * (y1 - y0)));
            }
            px[3] = 255;
        }
    return out;
}

TEST(ConversionRows, EveryDownscaleFormFollowsTheBoxFilter) {
    struct Case {
        Size from, to;
    };
    const Case cases[] = {
        {{1, 1}, {1, 1}},         {{2, 2}, {1, 1}},         {{17, 9}, {5, 4}},       {{17, 9}, {16, 8}},
        {{17, 9}, {8, 4}},        {{1919, 1079}, {1200, 674}}, {{1919, 1079}, {1918, 1078}},
        {{1920, 1080}, {1200, 674}}, {{1920, 1080}, {1536, 864}}, {{1920, 1080}, {960, 540}},
        {{1920, 1080}, {1001, 999}}, {{3840, 2160}, {1920, 1080}}, {{3840, 2160}, {1200, 674}},
        {{3840, 2160}, {1536, 864}}, {{3840, 2160}, {6, 2}},
    };
    for (const Case& c : cases) {
        BgraFrame frame{random_bytes(std::size_t(c.from.width) * c.from.height * 4, c.from.width * 31 + c.to.width),
                        c.from.width, c.from.height};
        for (std::size_t i = 0; i < std::min<std::size_t>(frame.data.size(), 4096); ++i) frame.data[i] = (i / 4) % 3 ? 255 : 0;
        const BgraFrame want = box_by_formula(frame, c.to);
        for (const ConversionRowKernels* kernels : available_conversion_row_kernels()) {
            for (bool workers : {false, true}) {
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
}

// The divisions of the patterned and general rows at the largest sums they accept: every column
// sum at its limit (255 × rows), at 0, or random.
TEST(ConversionRows, BoxRowsDivideExactlyUpToTheirLargestBoxes) {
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
            for (std::uint32_t g = 0; g < groups; ++g)
                for (std::uint32_t p = 0; p < shape.outputs; ++p)
                    columns.push_back({g * shape.source + shape.firsts[p], shape.counts[p]});
            for (std::uint32_t rows = 1; rows * widest <= max_pattern_box; ++rows) {
                const auto sums = sums_for(groups * shape.source, rows, rows * 7 + shape.outputs);
                std::vector<std::uint8_t> want(columns.size() * 4), got(columns.size() * 4);
                portable_conversion_rows.box_columns(sums.data(), rows, columns.data(), want.data(), std::uint32_t(columns.size()));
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
            for (std::uint32_t count = 1; rows * count <= max_general_box && columns.size() < 64; count += 1 + count / 3) {
                columns.push_back({first, count});
                first += count / 2 + 1;
            }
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
    const std::uint8_t* y = picture.picture().y.data();
    ASSERT_TRUE(picture.update(frame, 1200, 674).ok());
    EXPECT_EQ(picture.picture().y.data(), y);
    EXPECT_EQ(picture.picture().y, bgra_to_i420(downscale_bgra(frame, 1200, 674)).value().y);

    std::vector<std::uint8_t> rgba;
    const I420Frame& p = picture.picture();
    const I420View view{p.y.data(), p.u.data(), p.v.data(), 1200, 600, 1200, 674};
    i420_to_rgba(view, rgba);
    const std::uint8_t* storage = rgba.data();
    i420_to_rgba(I420View{p.y.data(), p.u.data(), p.v.data(), 1200, 600, 1000, 600}, rgba);  // smaller
    EXPECT_EQ(rgba.data(), storage);
    EXPECT_EQ(rgba.size(), 1000u * 600 * 4);
}

}  // namespace
}  // namespace corvane::media
