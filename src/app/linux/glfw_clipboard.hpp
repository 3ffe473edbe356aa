#pragma once
// The X11 clipboard through the window (UI thread only): this window owns what it copies, through
// the platform's copy routine with its limit and texts; reads go out on a connection of their own,
// so that the window keeps drawing, and answering for its own copies, while the owner takes its time.

#include "app/clipboard.hpp"

struct GLFWwindow;

namespace corvane::app {

class GlfwClipboard final : public Clipboard {
public:
    // Makes `window` the clipboard owner of the platform's copy routine until destroyed.
    explicit GlfwClipboard(GLFWwindow* window);
    ~GlfwClipboard() override;
    GlfwClipboard(const GlfwClipboard&) = delete;
    GlfwClipboard& operator=(const GlfwClipboard&) = delete;

    Result<void, std::string> set_text(const std::string& text) override;
    std::future<std::optional<std::string>> read_text() override;

};

}  // namespace corvane::app
