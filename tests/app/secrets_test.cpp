// Typed passwords do not outlive their dialogs: neither in ImGui's own copies of the edited field nor
// in memory handed back to the heap (every block freed through operator delete is searched for the
// password while a test watches), whichever way the dialog goes. A program of its own, for the
// replaced operator delete.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/prompt_texts.hpp"
#include "ui_driver.hpp"

namespace {

std::atomic<const char*> watched{nullptr};
std::atomic<int> freed_with_secret{0};

[[maybe_unused]] void search_freed(void* block) {
    const char* secret = watched.load();
    if (block == nullptr || secret == nullptr) return;
    if (::memmem(block, ::malloc_usable_size(block), secret, std::strlen(secret)) != nullptr) ++freed_with_secret;
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// The heap's own pair, so that what operator delete gets is malloc's.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    search_freed(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    search_freed(block);
    std::free(block);
}
#endif

namespace corvane::testing {
namespace {

namespace pt = app::prompt_text;

// Long enough that no string keeps it inside its own object.
constexpr const char* password = "senha-muito-secreta-que-cresce-1234567890";

class SecretsTest : public UiTest {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizer owns operator delete";
#endif
    }
    void TearDown() override { watched = nullptr; }

    // Typed one character a frame, as a person does: the field's string grows several times.
    void type_password() {
        for (const char* c = password; *c != '\0'; ++c) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            frame();
        }
    }

    // Whether ImGui's edit state still holds the password (its UTF-8 copies or the wide text).
    static bool edit_state_holds_password() {
        const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
        const std::size_t length = std::strlen(password);
        auto narrow = [&](const ImVector<char>& buffer) {
            return buffer.Data != nullptr &&
                   ::memmem(buffer.Data, static_cast<std::size_t>(buffer.Capacity), password, length) != nullptr;
        };
        ImVector<ImWchar> wide;
        for (const char* c = password; *c != '\0'; ++c) wide.push_back(static_cast<ImWchar>(*c));
        const bool in_wide = state.TextW.Data != nullptr &&
                             ::memmem(state.TextW.Data, static_cast<std::size_t>(state.TextW.Capacity) * sizeof(ImWchar),
                                      wide.Data, static_cast<std::size_t>(wide.Size) * sizeof(ImWchar)) != nullptr;
        return narrow(state.TextA) || narrow(state.InitialTextA) || in_wide;
    }
};

TEST_F(SecretsTest, EveryWayADialogGoesLeavesNoCopyOfThePassword) {
    const struct {
        const char* what;
        app::ModalDialog dialog;
        const char* field;
        std::function<void()> close;
    } cases[] = {
        {"the close password, \"Continuar usando\"", app::dialog::ClosePassword{}, "senha-de-fechamento",
         [this] { click_widget(last_widget(std::string(pt::keep_using))); }},
        {"the sign-in, closed by the portal's sign-in", app::dialog::ManagerLogin{}, "senha-gestor",
         [this] {
             post(PortalEvent::ManagerRestored{Manager{"Ana", "Acme", "ana@acme.com"}, "token", app->portal_generation});
             frame();
         }},
        {"the preferences, replaced by the close password", app::dialog::Preferences{}, "senha-fechamento-nova",
         [this] {
             app->modal = app::dialog::ClosePassword{};
             frame();
         }},
    };
    start();
    frame();
    for (const auto& c : cases) {
        app->modal = c.dialog;
        frame();
        frame();
        click_widget(last_widget(c.field));
        freed_with_secret = 0;
        watched = password;
        type_password();
        ASSERT_TRUE(edit_state_holds_password()) << c.what << ": the password went into a field";
        c.close();
        frame();
        frame();
        EXPECT_FALSE(app->modal && app->modal->index() == c.dialog.index()) << c.what;
        EXPECT_FALSE(edit_state_holds_password()) << c.what;
        watched = nullptr;
        EXPECT_EQ(freed_with_secret.load(), 0) << c.what << ": blocks freed holding the password";
    }
}

}  // namespace
}  // namespace corvane::testing
