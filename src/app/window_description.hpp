#pragma once
// The native window the frame opens for an edition.

#include <optional>
#include <string>

#include "app/image.hpp"

namespace corvane::app {

struct WindowDescription {
    std::string title;
    // Inner sizes in points.
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // The X11 class and instance name.
    std::string app_id;
    // None when the picture cannot be decoded: the window then has no icon.
    std::optional<RgbaImage> icon;
};

// "Corvane 0.4.8", 1120 × 740 (at least 860 × 580); the quick-support edition "Corvane · Suporte
// rápido", 480 × 640 (at least 420 × 600); both with the embedded icon.
WindowDescription describe_window(bool quick_edition);

}  // namespace corvane::app
