/*
 * Opens the native window and stands between it and the frame loop. GLFW callbacks find the object
 * through the window's user pointer and push events into `input_`; they fire while `wait()` pumps
 * events, so input arrives only through that call. `repaint_after()` sets `next_frame_`, which
 * shortens the next `wait()` until `frame_started()` clears it. The full-screen pair shares the
 * saved windowed rectangle, and closing is only a flag until the destructor runs.
 */
#include "app/linux/glfw_window.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <GLFW/glfw3.h>

#include "app/image.hpp"

namespace corvane::app {

namespace {

// The icon sizes handed to the window system; the 1120-pixel original would be megabytes of
// _NET_WM_ICON.
constexpr int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

// Valid only after the constructor has set the user pointer, which is why `open()` installs the
// callbacks last.
GlfwWindow& owner(GLFWwindow* window) { return *static_cast<GlfwWindow*>(glfwGetWindowUserPointer(window)); }

void set_icon(GLFWwindow* window, const RgbaImage& icon) {
    std::vector<RgbaImage> scaled;
    std::vector<GLFWimage> images;
    for (const int size : icon_sizes) scaled.push_back(scale_image(icon, size, size));
    // Each GLFWimage only points into `scaled`, so that vector is filled first and must live until
    // glfwSetWindowIcon has copied the pixels.
    for (auto& image : scaled) images.push_back(GLFWimage{image.width, image.height, image.pixels.data()});
    glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

}  // namespace

Result<std::unique_ptr<GlfwWindow>, std::string> GlfwWindow::open(const WindowDescription& description) {
    // Hints persist between window creations, so start from the defaults.
    glfwDefaultWindowHints();
    glfwWindowHintString(GLFW_X11_CLASS_NAME, description.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, description.app_id.c_str());
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // Full screen stays when another window takes the focus (a file dialog, a click on another monitor).
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window =
        glfwCreateWindow(description.width, description.height, description.title.c_str(), nullptr, nullptr);
    if (window == nullptr) return fail("a janela não pôde ser criada");

    // With GLFW_SCALE_TO_MONITOR the created size is multiplied by the content scale, but size
    // limits are taken as given. They are scaled here to match: a minimum width of 400 at scale
    // 1.5 becomes 600.
    float scale_x = 1, scale_y = 1;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    glfwSetWindowSizeLimits(window, static_cast<int>(description.min_width * scale_x),
                            static_cast<int>(description.min_height * scale_y), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (description.icon) set_icon(window, *description.icon);
    glfwMakeContextCurrent(window);
    // Acts on the current context, so it must follow glfwMakeContextCurrent. Buffer swaps then
    // wait for one screen refresh.
    glfwSwapInterval(1);

    std::unique_ptr<GlfwWindow> self(new GlfwWindow(window));
    self->install_callbacks();
    return self;
}

GlfwWindow::GlfwWindow(GLFWwindow* window) : window_(window) {
    glfwSetWindowUserPointer(window_, this);
    glfwGetWindowPos(window_, &windowed_x_, &windowed_y_);
    glfwGetWindowSize(window_, &windowed_width_, &windowed_height_);
}

// Destroys the context too, so GL objects must be freed before this, and GLFW must still be
// initialised.
GlfwWindow::~GlfwWindow() { glfwDestroyWindow(window_); }

// Installed before the ImGui backend's, which call them first and then update ImGui themselves.
void GlfwWindow::install_callbacks() {
    glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
        owner(w).input_.push(input_event::PointerMoved{x, y});
    });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
        owner(w).input_.push(input_event::Button{button, action == GLFW_PRESS, mods});
    });
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double dx, double dy) {
        owner(w).input_.push(input_event::Scroll{dx, dy});
    });
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        // A repeat counts as pressed: press gives (true, false), repeat (true, true), release
        // (false, false).
        owner(w).input_.push(input_event::Key{key, scancode, action != GLFW_RELEASE, action == GLFW_REPEAT, mods});
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) { owner(w).input_.push(input_event::Char{c}); });
    glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
        owner(w).input_.push(input_event::Focus{focused != 0});
    });
}

void GlfwWindow::wait(Duration longest) {
    const Instant now = std::chrono::steady_clock::now();
    // The earlier of the two limits wins: a frame due in 16 ms with `longest` at 100 ms waits 16
    // ms, and with no frame due it waits the full 100 ms.
    const Instant deadline = std::min(next_frame_.value_or(now + longest), now + longest);
    // An overdue frame leaves no time to wait, and the timeout must not be negative; polling still
    // delivers pending events. The due time stays set, so further calls also return at once until
    // `frame_started()`.
    if (deadline <= now) {
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(std::chrono::duration<double>(deadline - now).count());
    }
}

void GlfwWindow::apply(const WindowRequests::Pending& pending) {
    if (pending.show) show_and_raise();
    if (pending.on_top) glfwSetWindowAttrib(window_, GLFW_FLOATING, GLFW_TRUE);
    if (pending.flash) glfwRequestWindowAttention(window_);
}

bool GlfwWindow::drawable() const {
    return glfwGetWindowAttrib(window_, GLFW_VISIBLE) && !glfwGetWindowAttrib(window_, GLFW_ICONIFIED);
}

float GlfwWindow::content_scale() const {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window_, &x, &y);
    // The horizontal scale stands for both directions.
    return x;
}

void GlfwWindow::minimize() { glfwIconifyWindow(window_); }

void GlfwWindow::restore_and_focus() {
    // Restoring is limited to a minimised window because glfwRestoreWindow would also undo a
    // maximised one.
    if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
    glfwFocusWindow(window_);
}

void GlfwWindow::show_and_raise() {
    // Shown first, since a hidden window cannot take the focus.
    glfwShowWindow(window_);
    restore_and_focus();
}

void GlfwWindow::hide() { glfwHideWindow(window_); }

void GlfwWindow::request_attention() { glfwRequestWindowAttention(window_); }

bool GlfwWindow::has_focus() const { return glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0; }

void GlfwWindow::clear_topmost() {
    // The pending request is cancelled as well, otherwise a later `apply()` could put the window
    // back on top.
    window_requests().cancel_keep_on_top();
    glfwSetWindowAttrib(window_, GLFW_FLOATING, GLFW_FALSE);
}

namespace {

// The monitor holding the window's centre; the primary one when none does.
GLFWmonitor* monitor_of(GLFWwindow* window) {
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &width, &height);
    const int cx = x + width / 2, cy = y + height / 2;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        // The right and bottom edges are exclusive, so neighbouring monitors never both match:
        // with two 1920-wide monitors side by side, a centre at x = 1920 belongs to the second.
        if (mode != nullptr && cx >= mx && cy >= my && cx < mx + mode->width && cy < my + mode->height) return monitors[i];
    }
    return glfwGetPrimaryMonitor();
}

}  // namespace

void GlfwWindow::enter_full_screen() {
    // Already full screen: going on would overwrite the saved windowed rectangle with the
    // full-screen one.
    if (glfwGetWindowMonitor(window_) != nullptr) return;
    GLFWmonitor* monitor = monitor_of(window_);
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    if (mode == nullptr) return;
    // Read before the switch, while the window still has its windowed geometry.
    glfwGetWindowPos(window_, &windowed_x_, &windowed_y_);
    glfwGetWindowSize(window_, &windowed_width_, &windowed_height_);
    glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

void GlfwWindow::leave_full_screen() {
    if (glfwGetWindowMonitor(window_) == nullptr) return;
    glfwSetWindowMonitor(window_, nullptr, windowed_x_, windowed_y_, windowed_width_, windowed_height_, 0);
}

bool GlfwWindow::close_requested() const { return glfwWindowShouldClose(window_) != 0; }

// GLFW leaves the flag set after the user's close request, so refusing one means clearing it.
void GlfwWindow::cancel_close() { glfwSetWindowShouldClose(window_, GLFW_FALSE); }

void GlfwWindow::close() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

void GlfwWindow::repaint_after(Duration delay) {
    const Instant due = std::chrono::steady_clock::now() + delay;
    // Keeps the earliest request: after 500 ms and then 16 ms the frame is due in 16 ms, and a
    // later call for one second does not postpone it.
    if (!next_frame_ || due < *next_frame_) next_frame_ = due;
}

}  // namespace corvane::app
