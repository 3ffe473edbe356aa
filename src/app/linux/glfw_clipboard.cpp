#include "app/linux/glfw_clipboard.hpp"

#include <atomic>
#include <memory>

#include <GLFW/glfw3.h>

#include "app/linux/x11_clipboard_reader.hpp"
#include "app/window_requests.hpp"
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

GlfwClipboard::GlfwClipboard(GLFWwindow* window) { owner().window.store(window); }

GlfwClipboard::~GlfwClipboard() { owner().window.store(nullptr); }

Result<void, std::string> GlfwClipboard::set_text(const std::string& text) { return copy_text_to_clipboard(text); }

std::future<std::optional<std::string>> GlfwClipboard::read_text() {
    return read_clipboard_text_async(&request_ui_repaint);
}

}  // namespace corvane::app
