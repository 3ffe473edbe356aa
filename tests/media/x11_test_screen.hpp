#pragma once
// A private Xvfb with plain coloured windows on it, for the capture tests.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "support/xvfb.hpp"

namespace corvane::media::testing {

class ColouredScreen {
public:
    static constexpr int width = 1280;
    static constexpr int height = 800;

    ColouredScreen() : server_(width, height, 24), display_(XOpenDisplay(server_.display().c_str())) {
        if (!display_) throw std::runtime_error("no connection to Xvfb");
    }
    ~ColouredScreen() { XCloseDisplay(display_); }

    // An undecorated window filled with 0xRRGGBB.
    Window add_window(int x, int y, int w, int h, unsigned long rgb) {
        Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, unsigned(w), unsigned(h), 0, 0, rgb);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(display_, window, CWOverrideRedirect, &attributes);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }
    void repaint(Window window, unsigned long rgb) {
        XSetWindowBackground(display_, window, rgb);
        XClearWindow(display_, window);
        XSync(display_, False);
    }
    void move_pointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }
    const std::string& name() const { return server_.display(); }

private:
    corvane::testing::XvfbServer server_;
    Display* display_;
};

}  // namespace corvane::media::testing
