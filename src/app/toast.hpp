#pragma once
#include <string>

namespace corvane::app {

// A desktop notification under the application name; never waits, its outcome is ignored.
class Toast {
public:
    virtual ~Toast() = default;
    virtual void show(std::string title, std::string body) = 0;
};

}  // namespace corvane::app
