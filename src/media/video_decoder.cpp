/*
 * Decodes received access units on a detached thread and hands the newest picture to the viewer
 * through LatestFrame. The thread blocks for one unit, drains whatever else is queued and decodes
 * it as one batch, so a backlog costs a single conversion and repaint. Pixel buffers circulate:
 * the decoder takes a spare, fills it and publishes it, and it returns when replaced untaken or
 * recycled. Decoding failures travel the other way, as spaced keyframe requests.
 */
#include "media/video_decoder.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/thread_name.hpp"
#include "media/pixel_conversion.hpp"

namespace corvane::media {

namespace {
constexpr auto keyframe_request_spacing = std::chrono::milliseconds(800);
}  // namespace

std::vector<std::uint8_t> LatestFrame::keep_spare(std::vector<std::uint8_t> storage) {
    // Storage without capacity would occupy a spare slot and save no allocation.
    if (storage.capacity() == 0) return storage;
    if (spares_.size() < spare_picture_count) {
        spares_.push_back(std::move(storage));
        return {};
    }
    auto smallest = std::min_element(spares_.begin(), spares_.end(),
                                     [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    // With spares of 4 and 8 MB, an incoming 6 MB buffer replaces the 4 MB one, which is returned
    // for freeing.
    if (storage.capacity() > smallest->capacity()) std::swap(storage, *smallest);
    return storage;
}

void LatestFrame::publish(RgbaPicture picture) {
    // Declared outside the locked block, so a surplus buffer is freed after the mutex is released.
    std::vector<std::uint8_t> unused;
    {
        std::lock_guard lock(mutex_);
        if (picture_) unused = keep_spare(std::move(picture_->rgba));
        picture_ = std::move(picture);
    }
    // Raised only once the picture is in the slot, so a viewer that sees the new number does not
    // look too early.
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<RgbaPicture> LatestFrame::take() {
    std::lock_guard lock(mutex_);
    // The exchange empties the slot; moving out of the optional alone would leave it holding a
    // hollow picture.
    return std::exchange(picture_, std::nullopt);
}

void LatestFrame::recycle(RgbaPicture picture) {
    // Must stay above the lock: locals are destroyed in reverse order, so the mutex is released
    // before this buffer is freed.
    std::vector<std::uint8_t> unused;
    std::lock_guard lock(mutex_);
    unused = keep_spare(std::move(picture.rgba));
}

std::vector<std::uint8_t> LatestFrame::reusable_storage() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    auto largest = std::max_element(spares_.begin(), spares_.end(),
                                    [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    std::vector<std::uint8_t> storage = std::move(*largest);
    spares_.erase(largest);
    return storage;
}

// Dating the last request ten seconds back lets the first failure ask for a keyframe at once.
VideoDecoderState::VideoDecoderState(H264Decoder decoder, std::shared_ptr<LatestFrame> latest,
                                     std::function<void()> repaint, Sender<KeyframeRequest> keyframe_requests,
                                     Clock& clock)
    : keyframe_requests_(std::move(keyframe_requests)),
      latest_(std::move(latest)),
      repaint_(std::move(repaint)),
      clock_(clock),
      last_request_(clock.now() - std::chrono::seconds(10)),
      decoder_(std::move(decoder)) {}

void VideoDecoderState::decode_batch(const std::vector<AccessUnit>& batch) {
    bool failure = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto decoded = decoder_.decode(batch[i]);
        failure = failure || decoded.failed;
        // Earlier units are still decoded because later ones may be predicted from them. If the
        // last unit yields no picture, the batch publishes nothing.
        if (i + 1 != batch.size() || !decoded.picture) continue;
        const I420View& view = *decoded.picture;
        RgbaPicture picture;
        picture.rgba = latest_->reusable_storage();
        i420_to_rgba(view, picture.rgba);
        picture.width = static_cast<std::uint32_t>(view.width);
        picture.height = static_cast<std::uint32_t>(view.height);
        latest_->publish(std::move(picture));
        if (repaint_) repaint_();
    }
    // Several failures in one batch lead to at most one request.
    if (failure && clock_.now() - last_request_ > keyframe_request_spacing) {
        keyframe_requests_.try_send(KeyframeRequest{});
        last_request_ = clock_.now();
    }
}

namespace {

void video_decoder_thread(Receiver<AccessUnit> queue, std::unique_ptr<VideoDecoderState> state) {
    set_current_thread_name("corvane-decodificador");
    std::vector<AccessUnit> batch;
    while (auto first = queue.recv_blocking()) {
        batch.push_back(std::move(*first));
        while (auto more = queue.try_recv()) batch.push_back(std::move(*more));
        state->decode_batch(batch);
        batch.clear();
    }
    // The queue closes before the state is released, whose request channel goes last.
    queue.close();
    state.reset();
}

}  // namespace

Result<Sender<AccessUnit>, std::string> start_video_decoder(std::shared_ptr<LatestFrame> latest,
                                                             std::function<void()> repaint,
                                                             Sender<KeyframeRequest> keyframe_requests,
                                                             Clock& clock) {
    auto [sender, receiver] = make_channel<AccessUnit>(decoder_queue_capacity);
    auto decoder = create_h264_decoder();
    if (!decoder) return fail(format_codec_error(decoder.error()));
    auto state = std::make_unique<VideoDecoderState>(std::move(decoder).value(), std::move(latest),
                                                     std::move(repaint), std::move(keyframe_requests), clock);
    try {
        // Nobody joins the thread, so it owns its receiver and state; only the clock is borrowed.
        std::thread(video_decoder_thread, std::move(receiver), std::move(state)).detach();
    } catch (const std::system_error& error) {
        return fail(error.code().message());
    }
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(sender);
}

}  // namespace corvane::media
