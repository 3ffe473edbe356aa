#pragma once
// The program's one native window: a GLFW window with an OpenGL context, its input queue, and the
// window commands of the frame update. UI thread only.

#include <memory>
#include <optional>
#include <string>

#include "app/input_queue.hpp"
#include "app/window_control.hpp"
#include "app/window_description.hpp"
#include "app/window_requests.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

struct GLFWwindow;

namespace corvane::app {

class GlfwWindow final : public WindowControl {
public:
    // Opens the window (GLFW already initialised) with its context current and the input callbacks
    // installed; the error says what failed.
    static Result<std::unique_ptr<GlfwWindow>, std::string> open(const WindowDescription& description);
    ~GlfwWindow() override;
    GlfwWindow(const GlfwWindow&) = delete;
    GlfwWindow& operator=(const GlfwWindow&) = delete;

    GLFWwindow* handle() const { return window_; }
    InputQueue& input() { return input_; }

    // Waits for input, a wake-up or the next frame asked for, at most `longest`.
    void wait(Duration longest);
    // A frame starts: the next one is due only when asked for again.
    void frame_started() { next_frame_.reset(); }
    // Applies the other threads' requests.
    void apply(const WindowRequests::Pending& pending);
    // Shown and not minimised: frames are drawn.
    bool drawable() const;
    // The window system's scale of the window's content (pixels per point).
    float content_scale() const;

    // WindowControl
    void minimize() override;
    void restore_and_focus() override;
    void show_and_raise() override;
    void hide() override;
    void request_attention() override;
    bool has_focus() const override;
    void clear_topmost() override;
    void enter_full_screen() override;
    void leave_full_screen() override;
    bool close_requested() const override;
    void cancel_close() override;
    void close() override;
    void repaint_after(Duration delay) override;

private:
    explicit GlfwWindow(GLFWwindow* window);
    void install_callbacks();

    GLFWwindow* window_;
    InputQueue input_;
    std::optional<Instant> next_frame_;
    // The windowed position and size to return to from full screen.
    int windowed_x_ = 0, windowed_y_ = 0, windowed_width_ = 0, windowed_height_ = 0;
};

}  // namespace corvane::app
