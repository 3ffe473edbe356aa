#pragma once
// The X11 clipboard through the window (UI thread only): this window owns what it copies, through
// the platform's copy routine with its limit and texts.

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
    std::optional<std::string> text() override;

private:
    GLFWwindow* window_;
};

}  // namespace corvane::app
