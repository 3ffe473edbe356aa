#pragma once
// Ctrl+V in a text field without waiting on the clipboard in the frame. ImGui asks for the clipboard's
// text in the middle of drawing the field; it gets none at once, the text is read off the UI thread,
// and once it has come it is typed into the field that asked, if that field still has the keyboard.

#include <future>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/clipboard.hpp"

namespace corvane::app {

class TextFieldPaste {
public:
    explicit TextFieldPaste(Clipboard& clipboard) : clipboard_(clipboard) {}
    TextFieldPaste(const TextFieldPaste&) = delete;
    TextFieldPaste& operator=(const TextFieldPaste&) = delete;

    // Becomes ImGui's clipboard reader (the current context's io.GetClipboardTextFn).
    void install();
    // Before each frame's NewFrame: types the text that has come into the field that asked for it.
    void deliver();

private:
    static const char* asked(void* self);

    Clipboard& clipboard_;
    std::optional<std::future<std::optional<std::string>>> reading_;
    ImGuiID field_ = 0;
};

}  // namespace corvane::app
