/*
 * Computes where the remote picture sits in its area and translates window mouse events into wire
 * messages relative to that rectangle. place_image gives the rectangle, image_fraction maps a
 * point into it, and pointer_inputs uses that mapping for moves and presses. The tracking state
 * belongs to the caller and is updated through references, so a drag can span several frames.
 * follow_pointer updates only the position, for frames that send nothing; the wheel is handled
 * apart and needs no position.
 */
#include "app/session/remote_screen_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/overload.hpp"

namespace corvane::app {

namespace {

// GLFW's buttons 0, 1 and 2; further buttons are not sent.
std::optional<MouseButton> wire_button(int button) {
    switch (button) {
        case 0: return MouseButton::Left;
        case 1: return MouseButton::Right;
        case 2: return MouseButton::Middle;
        default: return std::nullopt;
    }
}

// All four edges count as inside, including the far ones, where image_fraction yields exactly 1.
bool inside(ImVec2 p, const ImRect& r) { return p.x >= r.Min.x && p.y >= r.Min.y && p.x <= r.Max.x && p.y <= r.Max.y; }

}  // namespace

ImRect place_image(const ImRect& area, ImVec2 texture_size, bool fit_to_window, float pixels_per_point) {
    const ImVec2 area_size = area.GetSize();
    if (fit_to_window) {
        // A picture of 1920x1080 in an area of 800x600 has ratios of about 0.417 and 0.556; the
        // smaller wins, giving 800x450 with 75 free above and below.
        float scale = std::numeric_limits<float>::infinity();
        for (float ratio : {area_size.x / texture_size.x, area_size.y / texture_size.y}) {
            // 0 / 0 is NaN and is skipped; a positive side divided by 0 is infinite. If no finite
            // ratio is left, the scale falls back to 1.
            if (!std::isnan(ratio)) scale = std::min(scale, ratio);
        }
        if (!std::isfinite(scale)) scale = 1.0f;
        scale = std::max(scale, min_fit_scale);
        const ImVec2 size(texture_size.x * scale, texture_size.y * scale);
        const ImVec2 centre = area.GetCenter();
        const ImVec2 min(centre.x - size.x / 2, centre.y - size.y / 2);
        return {min, ImVec2(min.x + size.x, min.y + size.y)};
    }
    // A texture 1920 wide at 2 pixels per point takes 960 points. A scale of zero or less counts
    // as 1, which also avoids dividing by zero.
    const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
    const ImVec2 size(std::min(texture_size.x / ppp, area_size.x), std::min(texture_size.y / ppp, area_size.y));
    return {area.Min, ImVec2(area.Min.x + size.x, area.Min.y + size.y)};
}

std::pair<double, double> image_fraction(ImVec2 p, const ImRect& image) {
    const auto axis = [](float pos, float min, float size) {
        // With an image from x 100 to 300, a pointer at 150 gives 0.25 and one at 400 is clamped
        // to 1, so a drag beyond the edge stays on the border.
        return static_cast<double>(std::clamp((pos - min) / std::max(size, 1.0f), 0.0f, 1.0f));
    };
    return {axis(p.x, image.Min.x, image.GetWidth()), axis(p.y, image.Min.y, image.GetHeight())};
}

std::vector<WireInput> pointer_inputs(std::span<const InputEvent> events, const ImRect& image, bool hovered,
                                      PointerTracking tracking) {
    std::vector<WireInput> out;
    ImVec2& pointer = tracking.position;
    const auto send_pointer = [&](std::pair<double, double> fraction) {
        out.emplace_back(WireInput::Pointer{fraction.first, fraction.second});
    };
    for (const auto& event : events) {
        std::visit(Overload{
                       [&](const input_event::PointerMoved& move) {
                           // Stored before the hover test, so that a press later in the same batch
                           // is placed by the latest move even if that move was not sent.
                           pointer = ImVec2(static_cast<float>(move.x), static_cast<float>(move.y));
                           if (!hovered && tracking.held_buttons.empty()) return;
                           const auto fraction = image_fraction(pointer, image);
                           // Different positions can give the same fraction, as when a drag runs
                           // on past the edge; repeats are not sent.
                           if (tracking.last_sent_pointer == fraction) return;
                           tracking.last_sent_pointer = fraction;
                           send_pointer(fraction);
                       },
                       [&](const input_event::Button& press) {
                           const auto button = wire_button(press.button);
                           if (!button) return;
                           if (press.down) {
                               // Hover alone is not enough, because the hovered region also covers
                               // the bars around the image.
                               if (!hovered || !inside(pointer, image)) return;
                               // The position goes out before the button, so the press lands at
                               // the right spot even when no move preceded it.
                               send_pointer(image_fraction(pointer, image));
                               tracking.held_buttons.push_back(*button);
                               out.emplace_back(WireInput::Button{*button, true});
                               return;
                           }
                           auto& held = tracking.held_buttons;
                           // A release goes out only for a press that was sent: a button pressed
                           // outside the image and let go over it sends nothing.
                           if (std::find(held.begin(), held.end(), *button) == held.end()) return;
                           std::erase(held, *button);
                           out.emplace_back(WireInput::Button{*button, false});
                       },
                       [](const auto&) {},
                   },
                   event);
    }
    return out;
}

void follow_pointer(std::span<const InputEvent> events, ImVec2& position) {
    for (const auto& event : events) {
        if (const auto* move = std::get_if<input_event::PointerMoved>(&event)) {
            position = ImVec2(static_cast<float>(move->x), static_cast<float>(move->y));
        }
    }
}

std::optional<WireInput> wheel_input(std::span<const InputEvent> events) {
    // Summing makes one message per frame: two scrolls of dy 1 give 2 * 50 * -2 = -200. Opposite
    // scrolls of equal size cancel out.
    double dx = 0, dy = 0;
    for (const auto& event : events) {
        if (const auto* scroll = std::get_if<input_event::Scroll>(&event)) {
            dx += scroll->dx;
            dy += scroll->dy;
        }
    }
    if (dx == 0 && dy == 0) return std::nullopt;
    // GLFW's positive offsets are the wheel turned away from the user (and to the left): the page
    // goes up, which W3C writes as a negative delta.
    return WireInput::Wheel{dx * scroll_points_per_notch * -2.0, dy * scroll_points_per_notch * -2.0};
}

}  // namespace corvane::app
