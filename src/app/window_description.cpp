/*
 * Chooses the title and sizes by edition, then fills in the application ID and icon that both
 * share.
 */
#include "app/window_description.hpp"

#include "app/app_info.hpp"
#include "app/embedded_assets.hpp"

namespace corvane::app {

WindowDescription describe_window(bool quick_edition) {
    WindowDescription window;
    // In both branches the opening size exceeds the minimum, so the user can shrink the window at
    // once: 480 × 640 down to 420 × 600.
    if (quick_edition) {
        window.title = "Corvane · Suporte rápido";
        window.width = 480;
        window.height = 640;
        window.min_width = 420;
        window.min_height = 600;
    } else {
        window.title = std::string(app_name) + " " + std::string(app_version);
        window.width = 1120;
        window.height = 740;
        window.min_width = 860;
        window.min_height = 580;
    }
    window.app_id = std::string(app_id);
    window.icon = decode_png(assets::icon_png());
    return window;
}

}  // namespace corvane::app
