#pragma once
// Where the viewer paints the remote picture in its area, and how the window's pointer, button and
// wheel events over it become the session's input messages.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/input_queue.hpp"
#include "transport/peer_messages.hpp"

namespace corvane::app {

// Scroll offsets come in notches (GLFW); the wire counts points, 50 to a notch, so that one notch
// becomes a deltaY of 100 and, at the host's 1.2 per point, exactly one wheel step.
inline constexpr double scroll_points_per_notch = 50.0;
inline constexpr float min_fit_scale = 0.01f;

// Fitted: scaled by the smaller ratio (never below 0.01), keeping the aspect, centred in the area.
// Otherwise one texture pixel per window pixel from the top-left corner, each axis clamped to the area.
ImRect place_image(const ImRect& area, ImVec2 texture_size, bool fit_to_window, float pixels_per_point);

// `p` as fractions of the image, each clamped to 0..1; an empty image divides by 1.
std::pair<double, double> image_fraction(ImVec2 p, const ImRect& image);

// What the viewer remembers between frames about the pointer (fields of the session's view).
struct PointerTracking {
    ImVec2& position;  // where the last event left the pointer, in window coordinates
    std::optional<std::pair<double, double>>& last_sent_pointer;
    std::vector<MouseButton>& held_buttons;
};

// This frame's pointer and button events, in order, as input messages. `hovered`: the viewer's
// region is under the pointer (no window above it). A press counts only inside the image and then
// owns its release, wherever that happens; moves count while hovered or while such a press is held.
std::vector<WireInput> pointer_inputs(std::span<const InputEvent> events, const ImRect& image, bool hovered,
                                      PointerTracking tracking);

// Only follows the pointer through the events (for frames in which nothing is sent).
void follow_pointer(std::span<const InputEvent> events, ImVec2& position);

// The frame's scroll, summed, as one wheel message in W3C directions (positive deltaY scrolls down);
// none when it sums to zero.
std::optional<WireInput> wheel_input(std::span<const InputEvent> events);

}  // namespace corvane::app
