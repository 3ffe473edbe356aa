#pragma once
// A private Xvfb server for tests that need a real X display.

#include <string>
#include <sys/types.h>

namespace corvane::testing {

class XvfbServer {
public:
    // Starts Xvfb with one screen of the given size and sets DISPLAY for this process.
    explicit XvfbServer(int width = 1280, int height = 800, int depth = 24);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // ":N"
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace corvane::testing
