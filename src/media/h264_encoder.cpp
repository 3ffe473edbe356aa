#include "media/h264_encoder.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <wels/codec_api.h>

#include "media/row_workers.hpp"

namespace corvane::media {

namespace {

// The finest quantiser the rate control may choose: about the quality it gives a full desktop's keyframe
// at the profiles' bitrates.
constexpr int MIN_QP = 30;

}  // namespace

struct H264Encoder::State {
    ISVCEncoder* encoder = nullptr;
    H264EncoderSettings settings;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    SFrameBSInfo output{};
    // The rate control's clock: never 0, which the library reads as "no earlier picture".
    long long stamp_ms = 1;
    std::optional<std::chrono::milliseconds> last_taken_at;

    ~State() {
        if (!encoder) return;
        encoder->Uninitialize();
        WelsDestroySVCEncoder(encoder);
    }

    Result<void, CodecError> initialise(std::uint32_t width, std::uint32_t height) {
        SEncParamExt params;
        std::memset(&params, 0, sizeof params);
        if (int rc = encoder->GetDefaultParams(&params); rc != 0) return fail(CodecError::openh264(rc));
        params.iUsageType = CAMERA_VIDEO_REAL_TIME;
        params.iPicWidth = static_cast<int>(width);
        params.iPicHeight = static_cast<int>(height);
        params.iTargetBitrate = static_cast<int>(settings.target_bitrate);
        params.iRCMode = RC_TIMESTAMP_MODE;
        params.fMaxFrameRate = settings.max_frame_rate;
        params.bEnableFrameSkip = true;
        params.bEnableDenoise = false;
        // Without a floor the rate control spends the budget a still screen's one-a-second resends
        // allow on sharpening the same picture again and again (tens of kB each), only for the next
        // periodic keyframe to drop back to its own quality.
        params.iMinQp = MIN_QP;
        params.eSpsPpsIdStrategy = CONSTANT_ID;
        params.iMultipleThreadIdc = settings.thread_count;
        // n threads and n fixed slices, n = min(processors, 4), from the first picture on: set later,
        // they would restart the stream with a second keyframe right after the first.
        if (const std::uint32_t processors = logical_processor_count(); processors >= 2) {
            const auto n = std::min(processors, 4u);
            params.iMultipleThreadIdc = static_cast<unsigned short>(n);
            params.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
            params.sSpatialLayers[0].sSliceArgument.uiSliceNum = n;
        }
        if (int rc = encoder->InitializeExt(&params); rc != 0) return fail(CodecError::openh264(rc));
        int trace = settings.trace_level;
        if (int rc = encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace); rc != 0)
            return fail(CodecError::openh264(rc));
        int format = settings.data_format;
        if (int rc = encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rc != 0)
            return fail(CodecError::openh264(rc));
        size = std::make_pair(width, height);
        return {};
    }
};

H264Encoder::H264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

Result<H264Encoder, CodecError> create_h264_encoder(const H264EncoderSettings& settings) {
    auto state = std::make_unique<H264Encoder::State>();
    state->settings = settings;
    if (int rc = WelsCreateSVCEncoder(&state->encoder); rc != 0 || !state->encoder) {
        state->encoder = nullptr;
        return fail(CodecError::openh264(rc));
    }
    return H264Encoder(std::move(state));
}

void H264Encoder::force_intra_frame() { state_->encoder->ForceIntraFrame(true); }

Result<AccessUnit, CodecError> H264Encoder::encode(const I420Frame& picture) {
    const auto interval = std::chrono::milliseconds(
        static_cast<long long>(1000.0f / std::max(state_->settings.max_frame_rate, 1.0f)));
    return encode(picture, state_->last_taken_at.value_or(std::chrono::milliseconds(0)) + interval);
}

Result<AccessUnit, CodecError> H264Encoder::encode(const I420Frame& picture, std::chrono::milliseconds taken_at) {
    auto& s = *state_;
    // The library counts a gap of over a second (a still screen's resend) as one frame interval.
    if (s.last_taken_at) s.stamp_ms += std::max(taken_at - *s.last_taken_at, std::chrono::milliseconds(0)).count();
    s.last_taken_at = taken_at;
    if (!s.size) {
        if (auto initialised = s.initialise(picture.width, picture.height); !initialised)
            return fail(initialised.take_error());
    }
    const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
    SSourcePicture source;
    std::memset(&source, 0, sizeof source);
    source.iColorFormat = videoFormatI420;
    source.iStride[0] = w;
    source.iStride[1] = w / 2;
    source.iStride[2] = w / 2;
    source.pData[0] = const_cast<unsigned char*>(picture.y.data());
    source.pData[1] = const_cast<unsigned char*>(picture.u.data());
    source.pData[2] = const_cast<unsigned char*>(picture.v.data());
    source.iPicWidth = w;
    source.iPicHeight = h;
    source.uiTimeStamp = s.stamp_ms;
    if (int rc = s.encoder->EncodeFrame(&source, &s.output); rc != 0) return fail(CodecError::openh264(rc));

    AccessUnit unit;
    const int layers = std::min(s.output.iLayerNum, MAX_LAYER_NUM_OF_FRAME);
    for (int layer = 0; layer < layers; ++layer) {
        const SLayerBSInfo& info = s.output.sLayerInfo[layer];
        std::size_t offset = 0;
        for (int nal = 0; nal < info.iNalCount; ++nal) {
            const auto length = static_cast<std::size_t>(info.pNalLengthInByte[nal]);
            unit.data.insert(unit.data.end(), info.pBsBuf + offset, info.pBsBuf + offset + length);
            offset += length;
        }
    }
    return unit;
}

}  // namespace corvane::media
