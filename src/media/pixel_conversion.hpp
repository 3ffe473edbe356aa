#pragma once
// Scaling and BT.601 limited-range colour conversions between captured, encoded and decoded pictures.

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "media/bgra_frame.hpp"
#include "media/codec_error.hpp"
#include "media/rgba_picture.hpp"

namespace corvane::media {

// The encoder's input: tight planes, both sides even.
struct I420Frame {
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A decoded picture as the decoder hands it out. The luma plane holds height × luma_stride bytes,
// each chroma plane (height × chroma_stride) / 2; odd sides are allowed.
struct I420View {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    std::int32_t luma_stride = 0;
    std::int32_t chroma_stride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// `frame` brought to width × height (each at least 1): the top-left part when only an odd last
// column or row has to go, a box filter otherwise.
BgraFrame downscale_bgra(const BgraFrame& frame, std::uint32_t width, std::uint32_t height);
// The same into `out`, whose storage is reused when it is large enough.
void downscale_bgra(const BgraFrame& frame, std::uint32_t width, std::uint32_t height, BgraFrame& out);
// The same filter for a decoded picture (it treats the colour bytes of a pixel alike), on the calling
// thread alone: the viewer brings each picture to the size it is drawn at, where waking the workers
// 30 times a second costs more CPU than the time it saves.
void downscale_rgba(const RgbaPicture& picture, std::uint32_t width, std::uint32_t height, RgbaPicture& out);

// CodecError::OddFrame for a side that is zero or odd, or a byte count other than width × height × 4.
Result<I420Frame, CodecError> bgra_to_i420(const BgraFrame& frame);
// The same into `out`, whose planes are reused when they are large enough.
Result<void, CodecError> bgra_to_i420(const BgraFrame& frame, I420Frame& out);

// RGBA bytes (red, green, blue, alpha 255) of width × height pixels.
std::vector<std::uint8_t> i420_to_rgba(const I420View& picture);
// The same into `rgba`, whose storage is reused when it is large enough.
void i420_to_rgba(const I420View& picture, std::vector<std::uint8_t>& rgba);

struct ConversionRowKernels;
struct I420RowKernels;

// The conversions above with the given row kernels, on the calling thread alone when `workers` is
// false: for comparing the kernels and measuring them per core.
void downscale_bgra(const BgraFrame& frame, std::uint32_t width, std::uint32_t height, BgraFrame& out,
                    const ConversionRowKernels& kernels, bool workers);
Result<void, CodecError> bgra_to_i420(const BgraFrame& frame, I420Frame& out, const I420RowKernels& kernels,
                                      bool workers);
void i420_to_rgba(const I420View& picture, std::vector<std::uint8_t>& rgba, const ConversionRowKernels& kernels,
                  bool workers);

// The encoder's input for each frame the sender sends: the frame scaled to the encoded size and
// converted to I420, in storage kept from frame to frame.
class EncoderPicture {
public:
    // Scales `frame` to width × height when the sizes differ, then converts it; the picture stays
    // valid until the next call.
    Result<void, CodecError> update(const BgraFrame& frame, std::uint32_t width, std::uint32_t height);
    const I420Frame& picture() const { return picture_; }

private:
    BgraFrame scaled_;
    I420Frame picture_;
};

}  // namespace corvane::media
