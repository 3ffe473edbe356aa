#pragma once
// Screen capture on an X11 desktop: displays from the XRandR monitors, grabs through a shared-memory
// image (XShm, with XDamage telling unchanged screens) or XGetImage, pointer from XFixes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "media/screen_capture.hpp"

namespace corvane::media {

struct X11CaptureOptions {
    // False: every capturer copies with XGetImage ("X11").
    bool use_shm = true;
    // Replaces the XRandR monitor list when set.
    std::function<Result<std::vector<MonitorEntry>, std::string>()> monitors;
};

std::shared_ptr<ScreenCapture> make_x11_screen_capture(X11CaptureOptions options = {});

}  // namespace corvane::media
