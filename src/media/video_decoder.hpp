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
#include "media/rgba_picture.hpp"

namespace corvane::media {

// The newest decoded picture; the viewer takes it out when the generation has moved.
//
// Pictures change hands whole: the decoder fills a buffer nobody else holds and moves it in; the
// viewer moves it out and owns it. So that showing frames does not allocate a new picture each
// time, the decoder refills the buffers it gets back: a picture it replaced before the viewer took
// it, or one the viewer hands back with `recycle` once it no longer reads it. Up to
// `spare_picture_count` of them are kept: enough for the decoder to fill one while another waits
// in the slot and the viewer still holds a third.
class LatestFrame {
public:
    static constexpr std::size_t spare_picture_count = 2;

    // Replaces the picture (an untaken one is kept as spare storage), then raises the generation.
    void publish(RgbaPicture picture);
    // Takes the picture out, leaving the slot empty.
    std::optional<RgbaPicture> take();
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // Hands a taken picture's storage back to the decoder; the caller must not read it afterwards.
    void recycle(RgbaPicture picture);
    // The decoder's side: storage for the next picture, empty when there is none to reuse.
    std::vector<std::uint8_t> reusable_storage();

private:
    // Keeps `storage` among the spares, or, when they are all taken, the larger ones of them and
    // `storage`; what is left over is returned, to be freed unlocked.
    std::vector<std::uint8_t> keep_spare(std::vector<std::uint8_t> storage);

    std::mutex mutex_;
    std::optional<RgbaPicture> picture_;
    std::vector<std::vector<std::uint8_t>> spares_;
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
