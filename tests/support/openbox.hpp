#pragma once
// A private openbox window manager on the current DISPLAY, for tests of what a window manager does with
// keys and windows.

#include <string>
#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace corvane::testing {

class OpenboxServer {
public:
    // Starts openbox with `rc_xml` as its whole configuration and returns once it manages the screen.
    explicit OpenboxServer(const std::string& rc_xml);
    ~OpenboxServer();
    OpenboxServer(const OpenboxServer&) = delete;
    OpenboxServer& operator=(const OpenboxServer&) = delete;

private:
    TempDir home_;
    pid_t pid_ = -1;
};

}  // namespace corvane::testing
