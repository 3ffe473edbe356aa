#pragma once
// The application frame on Linux: one GLFW window with an OpenGL context, Dear ImGui on it, and the
// loop that owns the UI thread until the window closes.
//
// The loop waits for input, a wake-up from another thread (window_requests()) or the next frame the
// application asked for, at most 0.5 s; applies the other threads' requests; then runs one frame.
// While the window is hidden or minimised the frame still updates the application but draws nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/client_app.hpp"
#include "app/clipboard.hpp"
#include "app/texture.hpp"
#include "app/window_control.hpp"
#include "app/window_description.hpp"
#include "core/result.hpp"

namespace corvane::app {

struct FrameServices {
    WindowControl& window;
    TextureUploader& textures;
    Clipboard& clipboard;
    // The window's X window id (for the keyboard grab).
    std::uint64_t native_window = 0;
};

// What the frame runs: the application object, or a test's stand-in.
class FrameApp {
public:
    virtual ~FrameApp() = default;
    // Between ImGui::NewFrame and the render.
    virtual void update(const FrameInput& frame) = 0;
    // After the frame was drawn into the back buffer, before it is shown (visible window only).
    virtual void rendered() {}
    // Once, when the loop has ended, before the object is dropped.
    virtual void on_exit() {}
};

using FrameAppFactory = std::function<std::unique_ptr<FrameApp>(FrameServices&)>;

// Opens the window, runs the application until the window closes, and tears everything down. The
// error names what failed (no display, no OpenGL context, the window refused).
Result<void, std::string> run_app_frame(const WindowDescription& description, const FrameAppFactory& make_app);

}  // namespace corvane::app
