/*
 * Chooses the video settings and the next display from the atomics in VideoControl.
 */
#include "media/video_control.hpp"

namespace corvane::media {

VideoProfileSettings select_video_profile(const VideoControl& control) {
    const auto remote = control.remote_profile.load(std::memory_order_relaxed);
    // 0 (Auto) and values above 3 fall through to the automatic profile, so neither can index past
    // the table.
    if (remote >= 1 && remote <= 3) return video_profile_table[remote];
    const auto automatic = control.auto_profile.load(std::memory_order_relaxed);
    if (automatic < 4) return video_profile_table[automatic];
    return video_profile_table[0];
}

void select_next_display(VideoControl& control, std::uint32_t display_count) {
    const auto count = static_cast<std::int64_t>(display_count == 0 ? 1 : display_count);
    const auto current = static_cast<std::int64_t>(control.display_index.load(std::memory_order_relaxed));
    // The 64-bit sum cannot overflow. A negative index leaves a negative remainder: -5 with 3
    // displays gives -1, then 2.
    auto next = (current + 1) % count;
    if (next < 0) next += count;
    control.display_index.store(static_cast<std::int32_t>(next), std::memory_order_relaxed);
}

}  // namespace corvane::media
