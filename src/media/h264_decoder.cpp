/*
 * Turns H.264 access units into I420 views through one OpenH264 decoder. Creation builds and
 * configures the library object inside a State, whose destructor undoes as much of the setup as
 * was reached. Each decode hands the library one unit, asks for a picture it may be holding back,
 * and checks the geometry before a view is returned. The views point at the planes the library
 * reports, so no pixels are copied here.
 */
#include "media/h264_decoder.hpp"

#include <cstring>
#include <limits>

#include <wels/codec_api.h>

namespace corvane::media {

struct H264Decoder::State {
    ISVCDecoder* decoder = nullptr;
    bool initialised = false;

    ~State() {
        if (!decoder) return;
        // Uninitialize pairs with a successful Initialize; a State dropped before that point is
        // only destroyed.
        if (initialised) decoder->Uninitialize();
        WelsDestroyDecoder(decoder);
    }
};

namespace {

// The picture of a decode result when it has one and its geometry is sound.
std::optional<I420View> picture_of(const SBufferInfo& info, unsigned char* const planes[3], bool& failed) {
    if (info.iBufferStatus == 0 || !planes[0] || !planes[1] || !planes[2]) return std::nullopt;
    const auto& buffer = info.UsrData.sSystemBuffer;
    I420View view;
    view.y = planes[0];
    view.u = planes[1];
    view.v = planes[2];
    view.width = buffer.iWidth;
    view.height = buffer.iHeight;
    view.luma_stride = buffer.iStride[0];
    view.chroma_stride = buffer.iStride[1];
    // A zero side means no picture and is not a failure. `failed` is only raised here, so an
    // earlier decode error survives.
    if (view.width == 0 || view.height == 0) return std::nullopt;
    if (!decoded_picture_fits(view)) {
        failed = true;
        return std::nullopt;
    }
    return view;
}

}  // namespace

// Strides may exceed the width because rows can be padded. The chroma width rounds up: a picture 5
// wide needs a chroma stride of at least 3.
bool decoded_picture_fits(const I420View& picture) {
    return picture.width > 0 && picture.height > 0 && picture.width <= max_decoded_side &&
           picture.height <= max_decoded_side && picture.luma_stride >= picture.width &&
           picture.chroma_stride >= (picture.width + 1) / 2;
}

H264Decoder::H264Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

Result<H264Decoder, CodecError> create_h264_decoder() {
    auto state = std::make_unique<H264Decoder::State>();
    if (long rc = WelsCreateDecoder(&state->decoder); rc != 0 || !state->decoder) {
        // With the pointer cleared, ~State has nothing to destroy.
        state->decoder = nullptr;
        return fail(CodecError::openh264(rc));
    }
    SDecodingParam params;
    std::memset(&params, 0, sizeof params);
    if (long rc = state->decoder->Initialize(&params); rc != 0) return fail(CodecError::openh264(rc));
    state->initialised = true;
    int trace = 0, threads = 0, concealment = 0;
    if (long rc = state->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace); rc != 0)
        return fail(CodecError::openh264(rc));
    if (long rc = state->decoder->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads); rc != 0)
        return fail(CodecError::openh264(rc));
    if (long rc = state->decoder->SetOption(DECODER_OPTION_ERROR_CON_IDC, &concealment); rc != 0)
        return fail(CodecError::openh264(rc));
    return H264Decoder(std::move(state));
}

H264Decoder::Decoded H264Decoder::decode(const AccessUnit& unit) {
    Decoded result;
    // The library takes the length as an int, so a larger size would not survive the cast below.
    if (unit.data.empty() || unit.data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        result.failed = true;
        return result;
    }
    auto* decoder = state_->decoder;
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    // An error does not end the call: a picture delivered along with it is still returned, with
    // `failed` set.
    if (decoder->DecodeFrameNoDelay(unit.data.data(), static_cast<int>(unit.data.size()), planes, &info) != 0)
        result.failed = true;
    if (info.iBufferStatus == 0) {
        int remaining = 0;
        if (decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining) != 0) {
            result.failed = true;
            return result;
        }
        if (remaining == 0) return result;
        // Cleared so that nothing left from the first call can pass for the flushed picture.
        planes[0] = planes[1] = planes[2] = nullptr;
        std::memset(&info, 0, sizeof info);
        if (decoder->FlushFrame(planes, &info) != 0 || info.iBufferStatus == 0) {
            result.failed = true;
            return result;
        }
    }
    result.picture = picture_of(info, planes, result.failed);
    return result;
}

}  // namespace corvane::media
