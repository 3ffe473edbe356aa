#pragma once
// Listing displays and grabbing them as BGRA pictures with the pointer drawn in. The platform
// backend sits behind ScreenCapture; the display ordering and the pointer drawing are shared.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "media/bgra_frame.hpp"
#include "media/display_info.hpp"

namespace corvane::media {

struct CaptureError {
    enum class Kind { Unsupported, Wayland, MonitorGone, Other };
    Kind kind = Kind::Other;
    std::string detail;  // Other only

    static CaptureError monitor_gone() { return {Kind::MonitorGone, {}}; }
    static CaptureError other(std::string detail) { return {Kind::Other, std::move(detail)}; }
    std::string text() const;
};

// What a grab yields when it does not fail.
struct GrabOutcome {
    enum class Kind {
        Frame,       // a new picture
        NoNewFrame,  // the screen did not change within the timeout
        Reopened,    // the capture was lost and set up again; no picture this time
    };
    Kind kind = Kind::NoNewFrame;
    BgraFrame frame;  // Frame only

    static GrabOutcome new_frame(BgraFrame frame) { return {Kind::Frame, std::move(frame)}; }
    static GrabOutcome no_new_frame() { return {Kind::NoNewFrame, {}}; }
    static GrabOutcome reopened() { return {Kind::Reopened, {}}; }
};

class Capturer {
public:
    virtual ~Capturer() = default;
    // Waits up to `timeout_ms` for a changed picture where the backend can tell; others ignore it.
    virtual Result<GrabOutcome, CaptureError> grab_frame(std::uint32_t timeout_ms) = 0;
    virtual const DisplayInfo& display() const = 0;
    virtual std::string backend_name() const = 0;
    // False for a backend that copies the whole screen every time and cannot tell an unchanged one;
    // the sender then compares the bytes itself.
    virtual bool detects_changes() const = 0;
    // Hands back a grabbed picture once nothing reads it any more; a backend may fill its storage
    // again instead of allocating a new one.
    virtual void recycle(BgraFrame) {}
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Never empty, never fails.
    virtual std::vector<DisplayInfo> list_displays() = 0;
    virtual Result<std::unique_ptr<Capturer>, CaptureError> open_capturer(std::int32_t index) = 0;
};

// The platform's capture.
std::shared_ptr<ScreenCapture> make_screen_capture();

// One monitor as the platform lists it.
struct MonitorEntry {
    std::string name;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// The display list from the platform's monitors: primary (at the desktop origin) first, then by x,
// then by y, ties in listing order; indexes are list positions. Leading "\\.\" prefixes leave the
// names. None, or a failed listing, gives the one display "Tela principal" of the screen's size.
std::vector<DisplayInfo> order_displays(const Result<std::vector<MonitorEntry>, std::string>& monitors,
                                        std::int32_t screen_width, std::int32_t screen_height);

}  // namespace corvane::media
