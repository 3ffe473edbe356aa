/*
 * Starts a virtual X server and changes its windows, pointer and monitors over one Xlib
 * connection. The server has to run before the connection opens, and the connection closes before
 * the server goes. The methods that change the screen end with XSync, so a capture made over
 * another connection afterwards finds the change already processed.
 */
#pragma once
// A private Xvfb with plain coloured windows on it, for the capture tests.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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
        // Keeps a window manager from moving or framing the window; it has to be set before the
        // window is mapped.
        attributes.override_redirect = True;
        XChangeWindowAttributes(display_, window, CWOverrideRedirect, &attributes);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }
    void repaint(Window window, unsigned long rgb) {
        XSetWindowBackground(display_, window, rgb);
        // A new background shows only once the window is cleared, so setting it alone would leave
        // the old colour.
        XClearWindow(display_, window);
        XSync(display_, False);
    }
    void move_pointer(int x, int y) {
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }
    // An XRandR monitor without outputs; one of the same name is replaced.
    void set_monitor(const char* name, int x, int y, int w, int h) {
        delete_monitor(name);
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 0);
        monitor->name = XInternAtom(display_, name, False);
        monitor->x = x;
        monitor->y = y;
        monitor->width = w;
        monitor->height = h;
        // The physical size is in millimetres: a width of 1280 gives 320.
        monitor->mwidth = w / 4;
        monitor->mheight = h / 4;
        XRRSetMonitor(display_, DefaultRootWindow(display_), monitor);
        XRRFreeMonitors(monitor);
        XSync(display_, False);
    }
    void delete_monitor(const char* name) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), False, &count);
        const Atom atom = XInternAtom(display_, name, False);
        // Deleting a name that no monitor has is an X error, which ends the process under Xlib's
        // default handler, so the list is searched first.
        for (int i = 0; i < count; ++i)
            if (monitors[i].name == atom) XRRDeleteMonitor(display_, DefaultRootWindow(display_), atom);
        XRRFreeMonitors(monitors);
        XSync(display_, False);
    }
    const std::string& name() const { return server_.display(); }
    Display* connection() const { return display_; }

private:
    // Declared before display_ because members are initialised in this order and XOpenDisplay
    // needs the running server's name.
    corvane::testing::XvfbServer server_;
    Display* display_;
};

}  // namespace corvane::media::testing
