#pragma once
// The viewing side's video: "corvane-decodificador" decodes the received access units and
// publishes the newest picture of each batch in LatestFrame for the viewer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "media/access_unit.hpp"
#include "media/h264_decoder.hpp"

namespace corvane::media {

struct RgbaPicture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The newest decoded picture; the viewer takes it out when the generation has moved.
class LatestFrame {
public:
    // Replaces the picture (an untaken one is dropped), then raises the generation.
    void publish(RgbaPicture picture);
    // Takes the picture out, leaving the slot empty.
    std::optional<RgbaPicture> take();
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::optional<RgbaPicture> picture_;
    std::atomic<std::uint64_t> generation_{0};
};

// An empty value on the keyframe-request channel: the decoder wants a keyframe.
struct KeyframeRequest {};

inline constexpr std::size_t decoder_queue_capacity = 30;

// The decoding of one batch of units, apart from the thread that feeds it.
class VideoDecoderState {
public:
    VideoDecoderState(H264Decoder decoder, std::shared_ptr<LatestFrame> latest, std::function<void()> repaint,
                      Sender<KeyframeRequest> keyframe_requests, Clock& clock);

    // Decodes every unit in order; converts and publishes only the last unit's picture; asks for a
    // keyframe when the batch had a failure and the last request is more than 800 ms old.
    void decode_batch(const std::vector<AccessUnit>& batch);

private:
    // Released in reverse order: the decoder first, the request channel last, so that the session
    // sees that channel close only once everything else is gone.
    Sender<KeyframeRequest> keyframe_requests_;
    std::shared_ptr<LatestFrame> latest_;
    std::function<void()> repaint_;
    Clock& clock_;
    Instant last_request_;
    H264Decoder decoder_;
};

// Creates the queue of 30 units and the decoder, and starts "corvane-decodificador". The thread ends
// once every sending end of the returned queue is gone, after decoding what is still queued. The
// failure text is the codec error's text or the system's text for a thread that did not start.
// `clock` must outlive the thread.
Result<Sender<AccessUnit>, std::string> start_video_decoder(std::shared_ptr<LatestFrame> latest,
                                                             std::function<void()> repaint,
                                                             Sender<KeyframeRequest> keyframe_requests,
                                                             Clock& clock);

}  // namespace corvane::media
