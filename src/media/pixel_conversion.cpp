#include "media/pixel_conversion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "media/conversion_row_kernels.hpp"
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

// Source spans of every output position along one side.
std::vector<BoxColumn> box_spans(std::uint32_t source, std::uint32_t target) {
    const double scale = static_cast<double>(source) / static_cast<double>(target);
    std::vector<BoxColumn> spans(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        const std::uint32_t first = to_index(std::floor(i * scale));
        const std::uint32_t end = std::min(std::max(to_index(std::ceil((i + 1) * scale)), first + 1), source);
        spans[i] = {first, end - first};
    }
    return spans;
}

bool is_crop(std::uint32_t from, std::uint32_t to) { return to == from || (to + 1 == from && from % 2 == 1); }

// A run of output columns whose spans repeat one layout, group after group.
struct PatternShape {
    BoxPattern pattern;
    std::uint32_t outputs;  // per group
    std::uint32_t source;   // source columns per group
    std::array<std::uint32_t, 5> firsts;
    std::array<std::uint32_t, 5> counts;
};

constexpr PatternShape pattern_shapes[] = {
    {BoxPattern::halve, 4, 8, {0, 2, 4, 6}, {2, 2, 2, 2}},
    {BoxPattern::five_to_four, 4, 5, {0, 1, 2, 3}, {2, 2, 2, 2}},
    {BoxPattern::eight_to_five, 5, 8, {0, 1, 3, 4, 6}, {2, 3, 2, 3, 2}},
};

// How many whole groups from the start of the row follow `shape`.
std::uint32_t matching_groups(const std::vector<BoxColumn>& columns, const PatternShape& shape) {
    std::uint32_t groups = 0;
    for (; (groups + 1) * shape.outputs <= columns.size(); ++groups) {
        for (std::uint32_t p = 0; p < shape.outputs; ++p) {
            const BoxColumn column = columns[groups * shape.outputs + p];
            if (column.first != groups * shape.source + shape.firsts[p] || column.count != shape.counts[p])
                return groups;
        }
    }
    return groups;
}

std::size_t last_level_cache_bytes() {
    for (const int level : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
        const long bytes = sysconf(level);
        if (bytes > 0) return static_cast<std::size_t>(bytes);
    }
    return std::size_t{4} << 20;
}

// An output picture larger than the last-level cache does not stay there until the next step reads
// it; written straight to memory, the lines it overwrites need not be read in first. One that fits
// is written with ordinary stores, and the next step finds it in the cache.
bool streams_output(std::size_t bytes) {
    static const std::size_t cache_bytes = last_level_cache_bytes();
    return bytes > cache_bytes;
}

// The box filter's source: tight rows of four bytes a pixel, in either byte order.
struct SourcePixels {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t width;
    std::uint32_t height;
};

// Everything the box filter needs that depends only on the four sizes.
struct BoxPlan {
    std::uint32_t source_width = 0, source_height = 0, width = 0, height = 0;
    std::vector<BoxColumn> columns;
    std::vector<BoxColumn> rows;
    std::uint32_t widest = 0;          // the widest column span
    BoxPattern pattern = BoxPattern::none;
    std::uint32_t groups = 0;          // pattern groups from the start of every output row
    std::uint32_t group_outputs = 0;
    std::uint32_t pattern_widest = 0;
    bool stream = false;               // the output is written past the caches

    bool fits(const SourcePixels& frame, std::uint32_t w, std::uint32_t h) const {
        return source_width == frame.width && source_height == frame.height && width == w && height == h;
    }

    void build(const SourcePixels& frame, std::uint32_t w, std::uint32_t h) {
        source_width = frame.width;
        source_height = frame.height;
        width = w;
        height = h;
        columns = box_spans(frame.width, w);
        rows = box_spans(frame.height, h);
        stream = streams_output(static_cast<std::size_t>(w) * h * 4);
        widest = 0;
        for (const BoxColumn& column : columns) widest = std::max(widest, column.count);
        pattern = BoxPattern::none;
        groups = 0;
        for (const PatternShape& shape : pattern_shapes) {
            const std::uint32_t matched = matching_groups(columns, shape);
            if (matched * shape.outputs > groups * group_outputs) {
                pattern = shape.pattern;
                groups = matched;
                group_outputs = shape.outputs;
                pattern_widest = *std::max_element(shape.counts.begin(), shape.counts.begin() + shape.outputs);
            }
        }
    }
};

// One output row straight from the source, for boxes too large for the 16-bit sums.
void box_row_direct(const SourcePixels& frame, const std::vector<BoxColumn>& columns, BoxColumn rows, std::uint8_t* dst) {
    const std::size_t source_row = static_cast<std::size_t>(frame.width) * 4;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const BoxColumn cs = columns[c];
        std::uint32_t blue = 0, green = 0, red = 0;
        for (std::uint32_t sy = rows.first; sy < rows.first + rows.count; ++sy) {
            const std::uint8_t* px = &frame.data[sy * source_row + static_cast<std::size_t>(cs.first) * 4];
            for (std::uint32_t sx = 0; sx < cs.count; ++sx, px += 4) {
                blue += px[0];
                green += px[1];
                red += px[2];
            }
        }
        const std::uint32_t n = rows.count * cs.count;
        dst[4 * c] = static_cast<std::uint8_t>(blue / n);
        dst[4 * c + 1] = static_cast<std::uint8_t>(green / n);
        dst[4 * c + 2] = static_cast<std::uint8_t>(red / n);
        dst[4 * c + 3] = 255;
    }
}

// Output rows first .. first + count - 1 of the box filter.
void box_rows(const ConversionRowKernels& kernels, const BoxPlan& plan, const SourcePixels& frame, std::uint8_t* out,
              std::uint32_t first, std::uint32_t count) {
    // Column sums of one output row, one pixel longer than the row for the patterned rows; kept per
    // thread, so that only a wider picture allocates.
    thread_local std::vector<std::uint16_t> sums;
    if (sums.size() < (static_cast<std::size_t>(frame.width) + 1) * 4)
        sums.resize((static_cast<std::size_t>(frame.width) + 1) * 4);
    const std::size_t source_row = static_cast<std::size_t>(frame.width) * 4;
    std::array<const std::uint8_t*, max_summed_rows> sources;
    for (std::uint32_t r = first; r < first + count; ++r) {
        const BoxColumn rs = plan.rows[r];
        std::uint8_t* dst = out + static_cast<std::size_t>(r) * plan.width * 4;
        if (rs.count > max_summed_rows || rs.count * plan.widest > max_general_box) {
            box_row_direct(frame, plan.columns, rs, dst);
            continue;
        }
        for (std::uint32_t k = 0; k < rs.count; ++k) sources[k] = &frame.data[(rs.first + k) * source_row];
        std::uint32_t done = 0;
        if (plan.pattern == BoxPattern::halve && rs.count == 2)
            done = kernels.box_halve_rows(sources[0], sources[1], dst, plan.groups, plan.stream) * plan.group_outputs;
        if (done == plan.width) continue;
        kernels.column_sums(sources.data(), rs.count, sums.data(), frame.width);
        if (done == 0 && plan.groups > 0 && rs.count * plan.pattern_widest <= max_pattern_box)
            done = kernels.box_pattern(plan.pattern, sums.data(), rs.count, dst, plan.groups) * plan.group_outputs;
        kernels.box_columns(sums.data(), rs.count, &plan.columns[done], dst + 4 * static_cast<std::size_t>(done),
                            plan.width - done);
    }
}

void run_rows(std::uint32_t rows, bool minimum_rows, bool workers, RowTask convert) {
    if (workers) run_row_workers(rows, minimum_rows, convert);
    else convert(0, rows);
}

void downscale_pixels(const SourcePixels& frame, std::uint32_t width, std::uint32_t height,
                      std::vector<std::uint8_t>& out, const ConversionRowKernels& kernels, bool workers) {
    out.resize(static_cast<std::size_t>(width) * height * 4);
    const std::size_t source_row = static_cast<std::size_t>(frame.width) * 4;
    if (frame.size != source_row * frame.height || width == 0 || height == 0) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }

    if (is_crop(frame.width, width) && is_crop(frame.height, height)) {
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (std::uint32_t r = 0; r < height; ++r) std::memcpy(&out[r * row], &frame.data[r * source_row], row);
        return;
    }

    // Kept per calling thread: the spans are worked out again only when a size changes.
    thread_local BoxPlan cached;
    if (!cached.fits(frame, width, height)) cached.build(frame, width, height);
    const BoxPlan& plan = cached;  // the workers read this thread's plan, not their own
    std::uint8_t* dst = out.data();
    run_rows(height, true, workers, [&](std::uint32_t first, std::uint32_t count) {
        box_rows(kernels, plan, frame, dst, first, count);
    });
}

}  // namespace

void downscale_bgra(const BgraFrame& frame, std::uint32_t width, std::uint32_t height, BgraFrame& out,
                    const ConversionRowKernels& kernels, bool workers) {
    out.width = width;
    out.height = height;
    downscale_pixels({frame.data.data(), frame.data.size(), frame.width, frame.height}, width, height, out.data,
                     kernels, workers);
}

void downscale_bgra(const BgraFrame& frame, std::uint32_t width, std::uint32_t height, BgraFrame& out) {
    downscale_bgra(frame, width, height, out, conversion_row_kernels(), true);
}

void downscale_rgba(const RgbaPicture& picture, std::uint32_t width, std::uint32_t height, RgbaPicture& out) {
    out.width = width;
    out.height = height;
    downscale_pixels({picture.rgba.data(), picture.rgba.size(), picture.width, picture.height}, width, height,
                     out.rgba, conversion_row_kernels(), false);
}

BgraFrame downscale_bgra(const BgraFrame& frame, std::uint32_t width, std::uint32_t height) {
    BgraFrame out;
    downscale_bgra(frame, width, height, out);
    return out;
}

Result<void, CodecError> bgra_to_i420(const BgraFrame& frame, I420Frame& out, const I420RowKernels& kernels,
                                      bool workers) {
    const std::uint64_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0 || w % 2 || h % 2) return fail(CodecError::odd_frame());
    const std::uint64_t bytes = w * h * 4;  // both sides below 2^32: no overflow in 64 bits
    if (bytes > std::numeric_limits<std::size_t>::max() || frame.data.size() != bytes)
        return fail(CodecError::odd_frame());

    out.width = frame.width;
    out.height = frame.height;
    out.y.resize(w * h);  // every byte is written below
    out.u.resize((w / 2) * (h / 2));
    out.v.resize((w / 2) * (h / 2));
    const std::size_t stride = w * 4;
    run_rows(frame.height / 2, false, workers, [&](std::uint32_t first, std::uint32_t count) {
        for (std::size_t cy = first; cy < first + count; ++cy) {
            const std::uint8_t* top = &frame.data[2 * cy * stride];
            kernels.block_row(top, top + stride, &out.y[2 * cy * w], &out.y[(2 * cy + 1) * w],
                              &out.u[cy * (w / 2)], &out.v[cy * (w / 2)], frame.width);
        }
    });
    return {};
}

Result<void, CodecError> bgra_to_i420(const BgraFrame& frame, I420Frame& out) {
    return bgra_to_i420(frame, out, i420_row_kernels(), true);
}

Result<I420Frame, CodecError> bgra_to_i420(const BgraFrame& frame) {
    I420Frame out;
    auto converted = bgra_to_i420(frame, out);
    if (!converted) return fail(converted.error());
    return out;
}

void i420_to_rgba(const I420View& picture, std::vector<std::uint8_t>& rgba, const ConversionRowKernels& kernels,
                  bool workers) {
    if (picture.width <= 0 || picture.height <= 0) {
        rgba.clear();
        return;
    }
    const std::size_t width = static_cast<std::size_t>(picture.width);
    rgba.resize(width * static_cast<std::size_t>(picture.height) * 4);  // every byte is written below
    std::uint8_t* out = rgba.data();
    auto luma = [&](std::size_t r) { return picture.y + r * static_cast<std::size_t>(picture.luma_stride); };
    const bool stream = streams_output(rgba.size());
    auto convert = [&](std::size_t r, bool pair) {
        const std::size_t chroma = (r / 2) * static_cast<std::size_t>(picture.chroma_stride);
        kernels.rgba_rows(luma(r), pair ? luma(r + 1) : nullptr, picture.u + chroma, picture.v + chroma,
                          out + r * width * 4, pair ? out + (r + 1) * width * 4 : nullptr,
                          static_cast<std::uint32_t>(width), stream);
    };
    run_rows(static_cast<std::uint32_t>(picture.height), true, workers, [&](std::uint32_t first, std::uint32_t count) {
        // Rows 2k and 2k + 1 share a chroma row; a chunk may start or end between them.
        std::size_t r = first;
        const std::size_t end = std::size_t(first) + count;
        if (r % 2 == 1) convert(r++, false);
        for (; r + 1 < end; r += 2) convert(r, true);
        if (r < end) convert(r, false);
    });
}

void i420_to_rgba(const I420View& picture, std::vector<std::uint8_t>& rgba) {
    i420_to_rgba(picture, rgba, conversion_row_kernels(), true);
}

std::vector<std::uint8_t> i420_to_rgba(const I420View& picture) {
    std::vector<std::uint8_t> rgba;
    i420_to_rgba(picture, rgba);
    return rgba;
}

Result<void, CodecError> EncoderPicture::update(const BgraFrame& frame, std::uint32_t width, std::uint32_t height) {
    if (width == frame.width && height == frame.height) return bgra_to_i420(frame, picture_);
    downscale_bgra(frame, width, height, scaled_);
    return bgra_to_i420(scaled_, picture_);
}

}  // namespace corvane::media
