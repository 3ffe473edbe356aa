#include "media/pixel_conversion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>


#include "media/i420_row_kernels.hpp"
#include "media/row_workers.hpp"

namespace corvane::media {

namespace {

// Truncating, saturating conversion from double (negative values give 0).
std::uint32_t to_index(double value) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

struct Span {
    std::uint32_t first;
    std::uint32_t end;
};

// Source spans of every output position along one side.
std::vector<Span> box_spans(std::uint32_t source, std::uint32_t target) {
    const double scale = static_cast<double>(source) / static_cast<double>(target);
    std::vector<Span> spans(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        const std::uint32_t first = to_index(std::floor(i * scale));
        const std::uint32_t end = std::min(std::max(to_index(std::ceil((i + 1) * scale)), first + 1), source);
        spans[i] = {first, end};
    }
    return spans;
}

bool is_crop(std::uint32_t from, std::uint32_t to) { return to == from || (to + 1 == from && from % 2 == 1); }

struct YuvTables {
    std::array<std::int32_t, 256> luma, red_v, green_u, green_v, blue_u;
    YuvTables() {
        for (std::int32_t i = 0; i < 256; ++i) {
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

// One chroma row: two luma rows and one row of U and V.
void convert_block_row(const I420RowKernels& kernels, const std::uint8_t* top, const std::uint8_t* bottom,
                       std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v,
                       std::uint32_t width) {
    kernels.luma(top, y_top, width);
    kernels.luma(bottom, y_bottom, width);
    kernels.chroma(top, bottom, u, v, width / 2);
}

}  // namespace

BgraFrame downscale_bgra(const BgraFrame& frame, std::uint32_t width, std::uint32_t height) {
    BgraFrame out;
    out.width = width;
    out.height = height;
    out.data.assign(static_cast<std::size_t>(width) * height * 4, 0);
    const std::size_t source_row = static_cast<std::size_t>(frame.width) * 4;
    if (frame.data.size() != source_row * frame.height || width == 0 || height == 0) return out;

    if (is_crop(frame.width, width) && is_crop(frame.height, height)) {
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (std::uint32_t r = 0; r < height; ++r)
            std::memcpy(&out.data[r * row], &frame.data[r * source_row], row);
        return out;
    }

    const auto columns = box_spans(frame.width, width);
    const auto rows = box_spans(frame.height, height);
    run_row_workers(height, true, [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t r = first; r < first + count; ++r) {
            const Span rs = rows[r];
            std::uint8_t* dst = &out.data[static_cast<std::size_t>(r) * width * 4];
            for (std::uint32_t c = 0; c < width; ++c) {
                const Span cs = columns[c];
                std::uint32_t blue = 0, green = 0, red = 0;
                for (std::uint32_t sy = rs.first; sy < rs.end; ++sy) {
                    const std::uint8_t* px = &frame.data[sy * source_row + static_cast<std::size_t>(cs.first) * 4];
                    for (std::uint32_t sx = cs.first; sx < cs.end; ++sx, px += 4) {
                        blue += px[0];
                        green += px[1];
                        red += px[2];
                    }
                }
                const std::uint32_t n = (rs.end - rs.first) * (cs.end - cs.first);
                dst[4 * c] = static_cast<std::uint8_t>(blue / n);
                dst[4 * c + 1] = static_cast<std::uint8_t>(green / n);
                dst[4 * c + 2] = static_cast<std::uint8_t>(red / n);
                dst[4 * c + 3] = 255;
            }
        }
    });
    return out;
}

Result<I420Frame, CodecError> bgra_to_i420(const BgraFrame& frame) {
    const std::uint64_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0 || w % 2 || h % 2) return fail(CodecError::odd_frame());
    const std::uint64_t bytes = w * h * 4;  // both sides below 2^32: no overflow in 64 bits
    if (bytes > std::numeric_limits<std::size_t>::max() || frame.data.size() != bytes)
        return fail(CodecError::odd_frame());

    I420Frame out;
    out.width = frame.width;
    out.height = frame.height;
    out.y.assign(w * h, 0);
    out.u.assign((w / 2) * (h / 2), 0);
    out.v.assign((w / 2) * (h / 2), 0);
    const std::size_t stride = w * 4;
    const I420RowKernels& kernels = i420_row_kernels();
    run_row_workers(frame.height / 2, false, [&](std::uint32_t first, std::uint32_t count) {
        for (std::size_t cy = first; cy < first + count; ++cy) {
            const std::uint8_t* top = &frame.data[2 * cy * stride];
            convert_block_row(kernels, top, top + stride, &out.y[2 * cy * w], &out.y[(2 * cy + 1) * w],
                              &out.u[cy * (w / 2)], &out.v[cy * (w / 2)], frame.width);
        }
    });
    return out;
}

std::vector<std::uint8_t> i420_to_rgba(const I420View& picture) {
    if (picture.width <= 0 || picture.height <= 0) return {};
    const auto& t = yuv_tables();
    const std::size_t width = static_cast<std::size_t>(picture.width);
    std::vector<std::uint8_t> out(width * static_cast<std::size_t>(picture.height) * 4, 0);
    run_row_workers(static_cast<std::uint32_t>(picture.height), true, [&](std::uint32_t first, std::uint32_t count) {
        for (std::size_t r = first; r < first + count; ++r) {
            const std::uint8_t* y_row = picture.y + r * static_cast<std::size_t>(picture.luma_stride);
            const std::size_t chroma_offset = (r / 2) * static_cast<std::size_t>(picture.chroma_stride);
            const std::uint8_t* u_row = picture.u + chroma_offset;
            const std::uint8_t* v_row = picture.v + chroma_offset;
            std::uint8_t* dst = &out[r * width * 4];
            for (std::size_t c = 0; c < width; ++c) {
                const std::int32_t l = t.luma[y_row[c]];
                const std::uint8_t u = u_row[c / 2], v = v_row[c / 2];
                dst[4 * c] = clamp_byte((l + t.red_v[v]) >> 8);
                dst[4 * c + 1] = clamp_byte((l + t.green_u[u] + t.green_v[v]) >> 8);
                dst[4 * c + 2] = clamp_byte((l + t.blue_u[u]) >> 8);
                dst[4 * c + 3] = 255;
            }
        }
    });
    return out;
}

}  // namespace corvane::media
