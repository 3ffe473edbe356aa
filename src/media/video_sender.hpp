#pragma once
// "corvane-video": captures the chosen display, scales, converts, encodes and writes it to the
// screen video track at the frame rate of the current profile, until VideoControl.stop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "media/access_unit.hpp"
#include "media/screen_capture.hpp"
#include "media/video_control.hpp"

namespace corvane::media {

inline constexpr std::uint32_t MAX_VIDEO_WIDTH = 1920;
inline constexpr std::uint32_t MAX_VIDEO_HEIGHT = 1080;

// Writes one access unit to the screen video track as a sample of `duration` and waits for the
// write to complete; the failure is the write error's text.
using VideoTrackSink = std::function<Result<void, std::string>(const AccessUnit& unit, Duration duration)>;

struct VideoSenderContext {
    std::shared_ptr<ScreenCapture> capture;
    std::shared_ptr<VideoControl> control;
    Sender<VideoStatus> status;
    VideoTrackSink write_sample;
    Clock* clock = nullptr;  // must outlive the thread
};

struct VideoSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const VideoSize&) const = default;
};

// The encoded size of a width × height picture: within 1920 × 1080, never enlarged, shrunk by the
// profile's divisor, both sides even and at least 2 (computed in 32-bit float).
VideoSize video_output_size(std::uint32_t width, std::uint32_t height, float size_divisor);

// The body of "corvane-video"; returns once VideoControl.stop is seen.
void video_sender_thread(VideoSenderContext context);

// Starts "corvane-video"; the failure is the system's text for a thread that did not start.
Result<std::thread, std::string> start_video_sender(VideoSenderContext context);

}  // namespace corvane::media
