#include "support/openbox.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "support/x11_events.hpp"

namespace corvane::testing {

namespace {

// Waits until openbox has taken the screen and runs its event loop; false after about 10 s.
//
// Openbox sets _NET_SUPPORTING_WM_CHECK early in its start, and a window mapped during the rest of the
// start is sometimes never managed: the map request is lost. So a probe window asks to be mapped,
// again every 100 ms, until openbox maps it.
bool wait_for_window_manager() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    XSelectInput(display, root, PropertyChangeMask);
    int count = 0;
    Atom* atoms = XListProperties(display, root, &count);
    bool ready = false;
    for (int i = 0; i < count; ++i) ready = ready || atoms[i] == check;
    if (atoms) XFree(atoms);
    if (!ready)
        ready = wait_for_x_event(display, std::chrono::seconds(10), [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.atom == check;
        });

    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(display, probe, StructureNotifyMask);
    bool mapped = false;
    for (int attempt = 0; ready && !mapped && attempt < 100; ++attempt) {
        XMapWindow(display, probe);
        mapped = wait_for_x_event(display, std::chrono::milliseconds(100),
                                  [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == probe; });
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return mapped;
}

}  // namespace

OpenboxServer::OpenboxServer(const std::string& rc_xml) {
    const auto config = home_.path() / "rc.xml";
    std::ofstream(config) << rc_xml;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Its cache and settings stay in the private folder.
        setenv("HOME", home_.path().c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("openbox", "openbox", "--sm-disable", "--config-file", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!wait_for_window_manager()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("openbox did not take the screen (is the openbox package installed?)");
    }
}

OpenboxServer::~OpenboxServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace corvane::testing
