#include "media/video_sender.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "core/waker.hpp"
#include "media/h264_encoder.hpp"
#include "media/pixel_conversion.hpp"

namespace corvane::media {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Duration KEYFRAME_PERIOD = seconds(10);
constexpr Duration RESEND_PERIOD = seconds(1);
constexpr Duration CAPTURE_RETRY_DELAY = seconds(1);
constexpr Duration GRAB_RETRY_DELAY = milliseconds(700);
constexpr Duration SEND_GRACE_PERIOD = seconds(2);
constexpr Duration SEND_FAILURE_PAUSE = milliseconds(200);
// The least time after a keyframe during which the peer's requests count as answered by it: the
// guest's RTCP, data-channel and decoder requests for one loss arrive this far apart at most.
constexpr Duration PEER_REQUEST_SPREAD = milliseconds(150);

// Blocks this plain thread on `clock` for `duration`.
void sleep_on(Clock& clock, Duration duration) {
    if (duration <= Duration::zero()) return;
    const Instant deadline = clock.now() + duration;
    auto waker = std::make_shared<Waker>();
    auto timer = clock.call_at(deadline, [waker] { waker->wake(); });
    while (clock.now() < deadline) waker->wait_blocking();
    timer.cancel();
}

std::uint32_t output_side(std::uint32_t side, float factor) {
    const float scaled = std::floor(static_cast<float>(side) * factor);
    std::uint32_t value;
    if (!(scaled > 0.0f)) value = 0;
    else if (scaled >= 4294967296.0f) value = std::numeric_limits<std::uint32_t>::max();
    else value = static_cast<std::uint32_t>(scaled);
    value &= ~1u;
    return value < 3 ? 2 : value;
}

struct EncoderSlot {
    H264Encoder encoder;
    std::uint32_t bitrate;
    std::uint16_t frame_rate;
    float size_divisor;
    VideoSize size;

    bool fits(const VideoProfileSettings& profile, VideoSize wanted) const {
        return bitrate == profile.bitrate && frame_rate == profile.frame_rate &&
               size_divisor == profile.size_divisor && size == wanted;
    }
};

class VideoSender {
public:
    explicit VideoSender(VideoSenderContext context)
        : ctx_(std::move(context)),
          clock_(*ctx_.clock),
          control_(*ctx_.control),
          thread_start_(clock_.now()),
          last_keyframe_(thread_start_),
          last_write_(thread_start_) {}

    void run() {
        while (!control_.stop.load(std::memory_order_relaxed)) iterate();
        encoder_.reset();
        capturer_.reset();
        ctx_.status.reset();
    }

private:
    Duration since(Instant then) const { return std::max(clock_.now() - then, Duration::zero()); }

    void report(VideoStatus status) { ctx_.status.try_send(std::move(status)); }
    void report_failure(std::string text) { report(VideoStatus{VideoStatus::Failed{std::move(text)}}); }

    // A capture problem: reported when it differs from the last one, then the wait.
    void capture_failed(std::string text, Duration wait) {
        if (text != last_failure_) report_failure(text);
        sleep_on(clock_, wait);
        last_failure_ = std::move(text);
    }

    void release_capturer() {
        capturer_.reset();
        previous_copy_.reset();
    }

    bool ensure_capturer() {
        const std::int32_t index = control_.display_index.load(std::memory_order_relaxed);
        const bool reselect = control_.reselect.exchange(false);
        if (!reselect && capturer_ && capturer_->display().index == index) return true;
        release_capturer();
        auto opened = ctx_.capture->open_capturer(index);
        if (!opened && opened.error().kind == CaptureError::Kind::MonitorGone) {
            control_.display_index.store(0, std::memory_order_relaxed);
            opened = ctx_.capture->open_capturer(0);
        }
        if (!opened) {
            capture_failed(opened.error().text(), CAPTURE_RETRY_DELAY);
            return false;
        }
        capturer_ = std::move(opened).value();
        last_failure_.clear();
        const auto count = ctx_.capture->list_displays().size();
        report(VideoStatus{VideoStatus::Source{capturer_->display(), capturer_->backend_name(),
                                               static_cast<std::uint32_t>(count == 0 ? 1 : count)}});
        last_frame_.reset();
        control_.keyframe_requested.store(true);
        return true;
    }

    // Grabs; true when this iteration has a changed picture, none when it ends here.
    std::optional<bool> grab(Duration interval, std::uint32_t interval_ms) {
        const Instant grab_start = clock_.now();
        auto outcome = capturer_->grab_frame(interval_ms);
        if (!outcome) {
            release_capturer();
            capture_failed(outcome.error().text() + ". Tentando novamente…", GRAB_RETRY_DELAY);
            return std::nullopt;
        }
        bool changed = false;
        if (outcome->kind == GrabOutcome::Kind::Frame) {
            BgraFrame& frame = outcome->frame;
            if (!capturer_->detects_changes() && previous_copy_ && *previous_copy_ == frame.data) {
                capturer_->recycle(std::move(frame));
                const Duration elapsed = clock_.now() - grab_start;
                sleep_on(clock_, elapsed < Duration::zero() ? interval : interval - elapsed);
            } else {
                if (!capturer_->detects_changes()) previous_copy_ = frame.data;
                if (last_frame_) capturer_->recycle(std::move(*last_frame_));
                last_frame_ = std::move(frame);
                changed = true;
            }
        } else if (outcome->kind == GrabOutcome::Kind::Reopened) {
            control_.keyframe_requested.store(true);
        }
        if (!changed && !last_frame_) return std::nullopt;
        return changed;
    }

    // The encoder for this profile and size; none after a failed creation (reported, waited).
    bool ensure_encoder(const VideoProfileSettings& profile, VideoSize size, bool& keyframe) {
        if (encoder_ && encoder_->fits(profile, size)) return true;
        H264EncoderSettings settings;
        settings.target_bitrate = profile.bitrate;
        settings.max_frame_rate = static_cast<float>(profile.frame_rate);
        auto created = create_h264_encoder(settings);
        if (!created) {
            report_failure(format_codec_error(created.error()));
            sleep_on(clock_, CAPTURE_RETRY_DELAY);
            return false;
        }
        encoder_.reset();
        encoder_.emplace(EncoderSlot{std::move(created).value(), profile.bitrate, profile.frame_rate,
                                     profile.size_divisor, size});
        keyframe = true;
        return true;
    }

    // Scales, converts, encodes and writes the last frame.
    void send(const VideoProfileSettings& profile, Duration interval, bool keyframe) {
        const VideoSize size = video_output_size(last_frame_->width, last_frame_->height, profile.size_divisor);
        if (!ensure_encoder(profile, size, keyframe)) return;
        if (keyframe) {
            encoder_->encoder.force_intra_frame();
            last_keyframe_ = clock_.now();
        }
        if (auto converted = picture_.update(*last_frame_, size.width, size.height); !converted) {
            report_failure(format_codec_error(converted.error()));
            encoder_.reset();
            return;
        }
        auto unit = encoder_->encoder.encode(
            picture_.picture(), std::chrono::duration_cast<milliseconds>(clock_.now().time_since_epoch()));
        if (!unit) {
            report_failure(format_codec_error(unit.error()));
            encoder_.reset();
            return;
        }
        // The rate control skipped the picture: it is tried again at the next tick rather than left
        // to the resend a second later, since it may be the only picture of a change.
        unsent_ = unit->data.empty() ? std::optional<bool>(keyframe) : std::nullopt;
        if (unsent_) return;
        auto written = ctx_.write_sample(*unit, interval);
        if (written) {
            if (keyframe) {
                keyframe_transfer_ = last_keyframe_written_
                                         ? Duration::zero()
                                         : milliseconds(unit->data.size() * 8 * 1000 / std::max(profile.bitrate, 1u));
                last_keyframe_written_ = clock_.now();
            }
            if (keyframe && keyframe_for_peer_) {
                // One line per loss the guest reported: how many keyframes its losses cost.
                append_log_line("vídeo: quadro-chave enviado a pedido do convidado (" +
                                std::to_string(unit->data.size()) + " bytes)");
                keyframe_for_peer_ = false;
            }
            if (!first_frame_logged_) {
                append_log_line("vídeo: primeiro quadro enviado " + std::to_string(size.width) + "x" +
                                std::to_string(size.height));
                first_frame_logged_ = true;
            }
        } else {
            if (written.error() != last_send_error_) {
                append_log_line("vídeo: envio falhou: " + written.error());
                last_send_error_ = written.error();
            }
            if (since(thread_start_) > SEND_GRACE_PERIOD) {
                control_.keyframe_requested.store(true);
                sleep_on(clock_, SEND_FAILURE_PAUSE);
            }
        }
        last_write_ = clock_.now();
    }

    // Whether a keyframe went out recently enough to answer the peer's request: within one round trip,
    // and never less than the spread of the requests one loss causes. The guest also asks as soon as
    // the first packets of the stream reach it, while the keyframe that starts the stream is still
    // coming: that one also answers until it can have arrived whole (its bytes at the profile's
    // bitrate). A later keyframe may have been lost in the very loss the peer reports, so it does not.
    bool keyframe_just_written() const {
        if (!last_keyframe_written_) return false;
        const Duration round_trip = milliseconds(control_.round_trip_ms.load(std::memory_order_relaxed));
        return since(*last_keyframe_written_) < keyframe_transfer_ + std::max(round_trip, PEER_REQUEST_SPREAD);
    }

    void iterate() {
        if (!ensure_capturer()) return;
        const VideoProfileSettings profile = select_video_profile(control_);
        const std::uint32_t interval_ms = profile.frame_interval_ms();
        const Duration interval = milliseconds(interval_ms);
        const Instant iteration_start = clock_.now();
        const auto changed = grab(interval, interval_ms);
        if (!changed) return;
        const bool requested = control_.keyframe_requested.exchange(false);
        const bool peer_requested = control_.peer_keyframe_requested.exchange(false) && !keyframe_just_written();
        if (peer_requested) keyframe_for_peer_ = true;
        const bool keyframe = requested || peer_requested || unsent_.value_or(false) ||
                              since(last_keyframe_) >= KEYFRAME_PERIOD;
        if (!*changed && !keyframe && !unsent_ && since(last_write_) < RESEND_PERIOD) return;
        send(profile, interval, keyframe);
        if (*changed) sleep_on(clock_, interval - since(iteration_start));
    }

    VideoSenderContext ctx_;
    Clock& clock_;
    VideoControl& control_;
    std::unique_ptr<Capturer> capturer_;
    std::optional<BgraFrame> last_frame_;
    EncoderPicture picture_;  // scaled and converted in place, frame after frame
    std::optional<std::vector<std::uint8_t>> previous_copy_;
    std::string last_failure_;
    std::string last_send_error_;
    std::optional<EncoderSlot> encoder_;
    Instant thread_start_;
    Instant last_keyframe_;
    Instant last_write_;
    std::optional<Instant> last_keyframe_written_;
    Duration keyframe_transfer_{};  // the stream's first keyframe's bytes at the profile's bitrate
    std::optional<bool> unsent_;  // a picture the encoder skipped, and whether it was to be a keyframe
    bool keyframe_for_peer_ = false;  // the keyframe to come answers the peer's request
    bool first_frame_logged_ = false;
};

}  // namespace

VideoSize video_output_size(std::uint32_t width, std::uint32_t height, float size_divisor) {
    float f = std::min(static_cast<float>(MAX_VIDEO_WIDTH) / static_cast<float>(std::max(width, 1u)),
                       static_cast<float>(MAX_VIDEO_HEIGHT) / static_cast<float>(std::max(height, 1u)));
    f = std::min(f, 1.0f) / std::max(size_divisor, 1.0f);
    return {output_side(width, f), output_side(height, f)};
}

void video_sender_thread(VideoSenderContext context) { VideoSender(std::move(context)).run(); }

Result<std::thread, std::string> start_video_sender(VideoSenderContext context) {
    try {
        return std::thread([context = std::move(context)]() mutable {
            set_current_thread_name("corvane-video");
            video_sender_thread(std::move(context));
        });
    } catch (const std::system_error& error) {
        return fail(error.code().message());
    }
}

}  // namespace corvane::media
