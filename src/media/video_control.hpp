#pragma once
// What the session shares with the screen video thread, and what the thread reports back.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <variant>

#include "media/display_info.hpp"

namespace corvane::media {

enum class VideoProfileKind : std::uint8_t { Auto = 0, Limited = 1, Constrained = 2, Normal = 3 };

struct VideoProfileSettings {
    float size_divisor;
    std::uint32_t bitrate;     // bit/s
    std::uint16_t frame_rate;  // fps

    // 1000 / frame rate in whole milliseconds (33 at 30 fps).
    std::uint32_t frame_interval_ms() const { return 1000u / (frame_rate == 0 ? 1u : frame_rate); }
    bool operator==(const VideoProfileSettings&) const = default;
};

// One row per VideoProfileKind, in kind order.
inline constexpr std::array<VideoProfileSettings, 4> video_profile_table{{
    {1.0f, 4000000, 30},
    {1.6f, 800000, 12},
    {1.25f, 1800000, 20},
    {1.0f, 4000000, 30},
}};

// Shared by the session task and "corvane-video"; every field is read and written on its own.
struct VideoControl {
    std::atomic<std::int32_t> display_index{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> keyframe_requested{false};
    // A keyframe the peer asked for (RTCP picture loss, "video:keyframe"), or the first connection's.
    // One loss reaches the host as several requests spread over tens of milliseconds; a keyframe sent
    // just before answers them.
    std::atomic<bool> peer_keyframe_requested{false};
    // The latest round-trip time the peer reported, in milliseconds (0 until the first report).
    std::atomic<std::uint32_t> round_trip_ms{0};
    std::atomic<std::uint8_t> remote_profile{0};
    std::atomic<std::uint8_t> auto_profile{3};
    std::atomic<bool> reselect{false};
};

// The viewer's remote profile when it chose one, otherwise the session's automatic one.
VideoProfileSettings select_video_profile(const VideoControl& control);

// "screen:next": the following display, wrapping at `display_count` (0 counts as 1).
void select_next_display(VideoControl& control, std::uint32_t display_count);

struct VideoStatus {
    // A capturer was opened (or opened again).
    struct Source {
        DisplayInfo display;
        std::string backend;
        std::uint32_t display_count = 1;
    };
    // Why the screen is not being captured or encoded at the moment.
    struct Failed {
        std::string text;
    };
    std::variant<Source, Failed> value;
};

}  // namespace corvane::media
