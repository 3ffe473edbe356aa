#include "app/text_field_paste.hpp"

#include <chrono>

#include <imgui_internal.h>

namespace corvane::app {

void TextFieldPaste::install() {
    ImGuiIO& io = ImGui::GetIO();
    io.GetClipboardTextFn = &TextFieldPaste::asked;
    io.ClipboardUserData = this;
}

const char* TextFieldPaste::asked(void* self) {
    auto& paste = *static_cast<TextFieldPaste*>(self);
    if (!paste.reading_) {
        paste.reading_ = paste.clipboard_.read_text();
        paste.field_ = ImGui::GetActiveID();
    }
    return nullptr;  // nothing to paste in this frame
}

void TextFieldPaste::deliver() {
    if (!reading_ || reading_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    if (ImGui::GetActiveID() != field_) {
        reading_.reset();
        return;
    }
    // A field takes no typed characters while Ctrl is held (without Alt): they wait for its release.
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl && !io.KeyAlt) return;
    const std::optional<std::string> text = reading_->get();
    reading_.reset();
    if (text && !text->empty()) ImGui::GetIO().AddInputCharactersUTF8(text->c_str());
}

}  // namespace corvane::app
