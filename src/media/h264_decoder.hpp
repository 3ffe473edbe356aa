#pragma once
// One OpenH264 decoder for the received screen video.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "media/access_unit.hpp"
#include "media/codec_error.hpp"
#include "media/pixel_conversion.hpp"

namespace corvane::media {

// Largest side of a decoded picture that is converted and shown.
inline constexpr std::int32_t max_decoded_side = 8192;

// Whether a decoded picture's sides and strides fit each other and the limit above.
bool decoded_picture_fits(const I420View& picture);

class H264Decoder {
public:
    H264Decoder(H264Decoder&&) noexcept;
    H264Decoder& operator=(H264Decoder&&) noexcept;
    ~H264Decoder();  // uninitialises and destroys the library's decoder

    struct Decoded {
        bool failed = false;
        // The picture, valid until the next call; none when the unit completed no picture.
        std::optional<I420View> picture;
    };
    // Decodes one unit. An empty unit, a failing decode or flush, and a picture whose sizes or
    // strides do not fit each other or whose side exceeds max_decoded_side count as failures.
    Decoded decode(const AccessUnit& unit);

    struct State;

private:
    friend Result<H264Decoder, CodecError> create_h264_decoder();
    explicit H264Decoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

Result<H264Decoder, CodecError> create_h264_decoder();

}  // namespace corvane::media
