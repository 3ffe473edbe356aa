#include "app/linux/glfw_clipboard.hpp"

#include <atomic>
#include <memory>

#include <GLFW/glfw3.h>

#include "platform/clipboard.hpp"

namespace corvane::app {

namespace {

// The owner published once for the process; it places text through whichever window is current.
class WindowClipboardOwner final : public ClipboardOwner {
public:
    std::atomic<GLFWwindow*> window{nullptr};

    ClipboardPlacement place_text(const std::string& text) override {
        GLFWwindow* current = window.load();
        if (current == nullptr) return ClipboardPlacement::Refused;
        glfwSetClipboardString(current, text.c_str());
        return ClipboardPlacement::Placed;
    }
};

WindowClipboardOwner& owner() {
    static WindowClipboardOwner* const instance = [] {
        auto shared = std::make_shared<WindowClipboardOwner>();
        publish_clipboard_owner(shared);  // kept by the platform for the life of the process
        return shared.get();
    }();
    return *instance;
}

}  // namespace

GlfwClipboard::GlfwClipboard(GLFWwindow* window) : window_(window) { owner().window.store(window); }

GlfwClipboard::~GlfwClipboard() { owner().window.store(nullptr); }

Result<void, std::string> GlfwClipboard::set_text(const std::string& text) { return copy_text_to_clipboard(text); }

std::optional<std::string> GlfwClipboard::text() {
    const char* text = glfwGetClipboardString(window_);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace corvane::app
