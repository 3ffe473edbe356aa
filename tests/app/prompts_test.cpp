// The prompts headless: the consent switches, the copied text, the incoming file (size texts, free
// names in the Downloads folder) and the notification queue.

#include <fstream>

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "app/prompt_texts.hpp"
#include "app/session/received_files.hpp"
#include "support/temp_dir.hpp"
#include "ui_driver.hpp"

namespace corvane::testing {
namespace {

using E = EngineEvent;
namespace pt = app::prompt_text;

// Fixture for the prompts drawn over the interface. The buttons of a consent prompt ignore presses
// until it has been on show for half a second, so the helpers separate what arrives, what is drawn
// and how far the test clock moves.
class PromptTest : public UiTest {
protected:

    // A request as the engine posts it, its prompt drawn and armed.
    void request_consent(const Uuid& request) {
        // The prompt is drawn before the clock moves, because the arming delay counts from when it
        // showed. One second is well past the half second needed, and the last frame draws the
        // buttons enabled.
        post(E::IncomingRequest{"Ana", request});
        frame();
        frame();
        clock.advance(std::chrono::seconds(1));
        frame();
    }
    // The window drawn in front of all others in the last frame.
    static std::string front_window() {
        // ImGui keeps its windows in display order from back to front, so the first visible one
        // found from the end is the one in front. Windows not submitted in the last frame stay in
        // the list with Active false and are passed over.
        for (int i = ImGui::GetCurrentContext()->Windows.Size - 1; i >= 0; --i) {
            const ImGuiWindow* window = ImGui::GetCurrentContext()->Windows[i];
            if (window->Active && !window->Hidden) return window->Name;
        }
        // With no visible window the name is empty, which cannot equal consent_window.
        return {};
    }
    // ImGui does not draw what follows "##", but it stays part of the window's name, so the
    // comparison needs the whole string.
    static constexpr const char* consent_window = "##modalPEDIDO DE ACESSO CORVANE";

    // The left button pressed on `drawn` and held; let_go() releases it and moves away.
    void hold_on(const app::ProbeWidget& drawn) {
        // The pointer gets a frame of its own over the widget before the button goes down, so that
        // ImGui sees it hovered when the press begins.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(drawn.x + drawn.width / 2, drawn.y + drawn.height / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
    }
    // The release gets its frame while the pointer is still over the widget. Moving away first
    // would turn it into a release elsewhere, which activates nothing whatever request the press
    // began on.
    void let_go() {
        ImGuiIO& io = ImGui::GetIO();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1, -1);
        frame();
    }

    // Takes commands off the queue up to the first file decision and drops the others on the way.
    // None means the queue ran empty without a decision.
    std::optional<SessionCommand::DecideFile> decided_file() {
        while (auto c = session_commands.try_recv()) {
            if (auto* d = std::get_if<SessionCommand::DecideFile>(&c->value)) return *d;
        }
        return std::nullopt;
    }

};

// The preset is control and audio on, clipboard and files off. Toggling control and files turns
// {true, true, false, false} into {false, true, false, true}. The last case switches the clipboard
// on and then refuses: default permissions are sent, not the state of the switches.
TEST_F(PromptTest, ConsentGrantsWhatTheSwitchesSay) {
    const struct Case {
        std::string label;
        std::vector<std::string> toggled;
        std::string button;
        bool accept;
        Permissions sent;
    } cases[] = {
        {"", {}, std::string(pt::allow), true, {true, true, false, false}},
        {"Ana", {std::string(pt::control_title), std::string(pt::files_title)}, std::string(pt::allow), true,
         {false, true, false, true}},
        {"Ana", {std::string(pt::clipboard_title)}, std::string(pt::refuse), false, {}},
    };
    // Each case gets a new app and a new engine record, so that the single command expected below
    // can only come from this case.
    for (const auto& c : cases) {
        app.reset();
        engine = std::make_shared<EngineRecord>();
        start();
        const Uuid request = Uuid::random();
        post(E::IncomingRequest{c.label, request});
        frame();
        frame();
        clock.advance(std::chrono::seconds(1));
        frame();
        const std::string who = c.label.empty() ? std::string(pt::someone) : c.label;
        EXPECT_TRUE(shown(who + " pediu acesso assistido. Confira o pedido antes de permitir."));
        EXPECT_TRUE(has_state(widget("Início"), "disabled")) << "the screens wait behind the prompt";
        // The titles do not toggle; the boxes do.
        click_widget(last_widget(std::string(pt::audio_title)));
        click_widget(last_widget(std::string(pt::audio_hint)));
        for (const auto& title : c.toggled) click(title);  // the first widget of a row is its box
        click(c.button);
        // Either answer, allowing or refusing, takes the request off the app.
        EXPECT_FALSE(app->pending_request);
        const auto sent = host_commands();
        ASSERT_EQ(sent.size(), 1u);
        const auto& decide = std::get<HostCommand::Decide>(sent[0].value);
        EXPECT_EQ(decide.request_id, request);
        EXPECT_EQ(decide.accept, c.accept);
        EXPECT_EQ(decide.permissions, c.sent) << c.button;
        if (!c.accept) {
            EXPECT_EQ(app->status_message->text, pt::refused);
        }
    }
}

// Whatever dialog is open, the consent prompt is drawn whole in front of it, the dialog waits, and
// what is clicked on the prompt is the prompt's.
TEST_F(PromptTest, TheConsentPromptIsInFrontOfEveryDialogWhichWaits) {
    // The button of each dialog serves as its probe: it has to be disabled while the prompt is up
    // and enabled again after the answer.
    const struct Case {
        app::ModalDialog dialog;
        std::string dialog_button;
    } cases[] = {
        {app::dialog::Preferences{}, "Fechar"},
        {app::dialog::About{}, "Fechar"},
        {app::dialog::ClosePassword{}, std::string(pt::keep_using)},
    };
    for (const auto& c : cases) {
        app.reset();
        engine = std::make_shared<EngineRecord>();
        start();
        // The dialog is open and drawn before the request arrives, so the prompt has to come in
        // front of a window that is already there.
        app->modal = c.dialog;
        frame();
        frame();
        const Uuid request = Uuid::random();
        request_consent(request);
        EXPECT_EQ(front_window(), consent_window) << c.dialog_button;
        EXPECT_TRUE(has_state(last_widget(c.dialog_button), "disabled")) << "the dialog waits for the answer";
        // Files and clipboard are the two switches that are off by preset, so all four permissions
        // are true only if both clicks reached the prompt and not the dialog behind it.
        click(std::string(pt::files_title));
        click(std::string(pt::clipboard_title));
        click(std::string(pt::allow));
        const auto sent = host_commands();
        ASSERT_EQ(sent.size(), 1u) << c.dialog_button;
        const auto& decide = std::get<HostCommand::Decide>(sent[0].value);
        EXPECT_EQ(decide.request_id, request);
        EXPECT_EQ(decide.permissions, (Permissions{true, true, true, true}));
        // The dialog's button was last drawn disabled, so a frame without the prompt is needed
        // before its state is looked at.
        frame();
        EXPECT_TRUE(app->modal.has_value()) << "the dialog stays, and takes clicks again";
        EXPECT_TRUE(enabled(c.dialog_button));
    }
}

// The buttons take a press only half a second after the prompt showed, and only one begun on that
// very request's button.
TEST_F(PromptTest, TheConsentButtonsTakeOnlyAPressBegunOnTheirRequestOnceArmed) {
    start();
    const Uuid first = Uuid::random();
    post(E::IncomingRequest{"Ana", first});
    frame();
    frame();
    EXPECT_TRUE(has_state(widget(std::string(pt::allow)), "disabled"));
    // Presses with no time passed and, further down, after 400 ms both fall inside the half
    // second, so neither button may send anything.
    click(std::string(pt::allow));
    click(std::string(pt::refuse));
    clock.advance(std::chrono::milliseconds(400));
    frame();
    click(std::string(pt::allow));
    EXPECT_TRUE(host_commands().empty()) << "a press in the first half second is ignored";
    ASSERT_TRUE(app->pending_request);

    // Pressed on the first request's button, released once a newer one replaced it and armed.
    clock.advance(std::chrono::milliseconds(200));
    // 400 ms and 200 ms make 600 ms, past the half second, so the first request's button is now
    // enabled.
    frame();
    ASSERT_TRUE(enabled(std::string(pt::allow)));
    hold_on(widget(std::string(pt::allow)));
    const Uuid second = Uuid::random();
    post(E::IncomingRequest{"Bruno", second});
    frame();
    // The second request is armed while the mouse button is still down. The release is then
    // ignored because the press began on the first request, not because of the delay.
    clock.advance(std::chrono::seconds(1));
    frame();
    frame();
    let_go();
    EXPECT_TRUE(host_commands().empty()) << "a press begun on another request accepts nothing";
    ASSERT_TRUE(app->pending_request);
    EXPECT_EQ(app->pending_request->request_id, second);

    // The same for a switch: pressed on one request's, released on the next one's, it stays as preset.
    hold_on(widget(std::string(pt::audio_title)));
    // Audio is on by preset, so a toggle carried over to the third request would show as false.
    const Uuid third = Uuid::random();
    post(E::IncomingRequest{"Carla", third});
    frame();
    let_go();
    ASSERT_EQ(app->pending_request->request_id, third);
    EXPECT_TRUE(app->pending_request->switches.audio);

    // After two abandoned presses an ordinary click still works, and the only decision sent names
    // the request on show, not one of those it replaced.
    clock.advance(std::chrono::seconds(1));
    frame();
    click(std::string(pt::allow));
    const auto sent = host_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<HostCommand::Decide>(sent[0].value).request_id, third);
}

// "é" takes two bytes in UTF-8: the 300 characters are 600 bytes and the 240 of the preview are
// 480. Counting bytes would announce 600, and cutting at 240 bytes would show only 120 characters.
TEST_F(PromptTest, CopiedTextIsCountedInCharactersAndPreviewedUpTo240) {
    start();
    open_session();
    std::string text;
    for (int i = 0; i < 300; ++i) text += "é";
    app->session->clipboard_offer = text;
    frame();
    frame();
    EXPECT_TRUE(shown(
        "O outro computador quer copiar 300 caracteres para a área de transferência deste computador."));
    std::string preview;
    for (int i = 0; i < 240; ++i) preview += "é";
    EXPECT_TRUE(shown(preview));
    click(std::string(pt::copy_text));
    // The whole text is copied, not the shortened preview, and the offer is then gone.
    EXPECT_EQ(clipboard.content, text);
    EXPECT_EQ(app->status_message->text, pt::text_copied);
    EXPECT_FALSE(app->session->clipboard_offer);
}

// Below 1048576 bytes the size is in whole KB rounded up, so 1 byte is "1 KB", 1025 are "2 KB" and
// 1048575 are still "1024 KB". From there on it is in MB with one decimal: 1572864 / 1048576 =
// 1.5. There is no larger unit, so 5 GiB read "5120.0 MB".
TEST(ReceivedFiles, SizeTexts) {
    const struct {
        std::uint64_t bytes;
        std::string_view text;
    } cases[] = {{0, "0 KB"},          {1, "1 KB"},          {1024, "1 KB"},        {1025, "2 KB"},
                 {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}, {5368709120, "5120.0 MB"}};
    for (const auto& c : cases) EXPECT_EQ(app::file_size_text(c.bytes), c.text) << c.bytes;
}

// A taken name gets the lowest free number from 2 up, placed before the last extension only:
// "foto.tar.gz" becomes "foto.tar (2).gz". The leading dot of ".bashrc" does not start an
// extension, so there the number goes at the end.
TEST(ReceivedFiles, FreeNamesInTheFolder) {
    const struct Case {
        std::vector<std::string> existing;
        std::string offered;
        std::string expected;  // empty: "{stem}-{uuid}"
    } cases[] = {
        {{}, "relatorio.pdf", "relatorio.pdf"},
        {{"relatorio.pdf", "relatorio (2).pdf"}, "relatorio.pdf", "relatorio (3).pdf"},
        {{"LEIAME"}, "LEIAME", "LEIAME (2)"},
        {{".bashrc"}, ".bashrc", ".bashrc (2)"},
        {{"foto.tar.gz"}, "foto.tar.gz", "foto.tar (2).gz"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& name : c.existing) std::ofstream(dir.path() / name) << "x";
        EXPECT_EQ(app::unique_download_path(dir.path(), c.offered), dir.path() / c.expected) << c.offered;
    }
    // All of 2..999 taken: the stem and a random UUID, no extension.
    TempDir dir;
    // "a.txt" and its 998 numbered variants leave no number to hand out.
    std::ofstream(dir.path() / "a.txt") << "x";
    for (int n = 2; n <= 999; ++n) std::ofstream(dir.path() / ("a (" + std::to_string(n) + ").txt")) << "x";
    const std::string last = app::unique_download_path(dir.path(), "a.txt").filename().string();
    // Two characters for "a-" and 36 for a UUID in its usual text form.
    ASSERT_EQ(last.size(), 2u + 36u);
    EXPECT_EQ(last.substr(0, 2), "a-");
    EXPECT_TRUE(Uuid::parse(last.substr(2)));
}

TEST_F(PromptTest, AnOfferedFileIsRefusedSavedOrHandedToTheSaveDialog) {
    // USERPROFILE points here for the length of the test, so the Downloads folder that gets looked
    // up is the one made below.
    TempDir downloads;
    ::setenv("USERPROFILE", downloads.path().c_str(), 1);
    std::filesystem::create_directory(downloads.path() / "Downloads");
    // This name is already taken, so saving the offer has to arrive at "relatorio (2).pdf".
    std::ofstream(downloads.path() / "Downloads" / "relatorio.pdf") << "x";
    start();
    open_session();

    app->session->file_offer = app::FileOffer{"t1", "relatorio.pdf", 1048576};
    frame();
    frame();
    EXPECT_TRUE(shown("O outro computador quer enviar “relatorio.pdf” (1.0 MB)."));
    click(std::string(pt::save_downloads));
    auto decided = decided_file();
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->id, "t1");
    EXPECT_EQ(decided->path, downloads.path() / "Downloads" / "relatorio (2).pdf");

    app->session->file_offer = app::FileOffer{"t2", "x.bin", 10};
    frame();
    click(std::string(pt::refuse));
    decided = decided_file();
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->id, "t2");
    // A refusal is the same command as an acceptance, only without a path.
    EXPECT_FALSE(decided->path);

    app->session->file_offer = app::FileOffer{"t3", "x.bin", 10};
    frame();
    click(std::string(pt::choose_place));
    // The offer leaves the screen at once, although no decision has been sent. The engine gets the
    // transfer and session ids, which tie the later answer to this file.
    EXPECT_FALSE(app->session->file_offer);
    EXPECT_FALSE(decided_file()) << "the save dialog answers later";
    EXPECT_EQ(engine->dialogs, std::vector<std::string>{"save t3 " + app->session->session_id.to_string()});
    ::unsetenv("USERPROFILE");
}

TEST_F(PromptTest, TheNotificationQueue) {
    start();
    // Chat entries have no fourth value, while the manager's entry below has an empty string
    // there. The manager's is the one answered from its own prompt further down.
    const auto chat = [](std::string text) {
        return app::Notification{std::string(app::chat_message_title), "Técnico", std::move(text), std::nullopt, true};
    };
    app->notifications.push_back(chat("um"));
    app->notifications.push_back(
        app::Notification{std::string(app::manager_message_title), "Gestor", "aviso", std::string(), false});
    // The manager's entry sits between chat entries, so removing the chat ones has to pass over it
    // instead of clearing the queue from the front.
    app->notifications.push_back(chat("dois"));
    app->notifications.push_back(chat("três"));

    // Nothing while a dialog is open.
    app->modal = app::dialog::About{};
    frame();
    EXPECT_FALSE(shown("um"));
    app->modal.reset();
    frame();
    frame();
    EXPECT_TRUE(shown("um"));
    // Four entries are queued and one is on show, which leaves three to count.
    EXPECT_TRUE(shown("+3 mensagem(ns) na fila"));

    // "Abrir conversa" removes every chat entry; the portal message stays, and with no session the
    // Session tab falls back to Home on the next frame.
    click(std::string(pt::open_chat));
    ASSERT_EQ(app->notifications.size(), 1u);
    EXPECT_EQ(app->notifications.front().text, "aviso");
    EXPECT_EQ(app->tab, app::AppTab::Home);

    // A reply of spaces cannot be sent; one with spaces around its words is sent trimmed.
    frame();
    // The click gives the reply field the keyboard focus that the typing needs.
    click("resposta");
    type("   ");
    EXPECT_TRUE(has_state(widget(std::string(pt::send_reply)), "disabled"));
    // Enter is a second way to send, so it has to respect the disabled button too.
    press_enter();
    EXPECT_TRUE(host_commands().empty());
    type(" obrigado ");
    press_enter();
    const auto sent = host_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<HostCommand::PortalReply>(sent[0].value).body, "obrigado");
    // A sent reply also takes its message off the queue.
    EXPECT_TRUE(app->notifications.empty());
    EXPECT_EQ(app->status_message->text, pt::reply_sent);
}

}  // namespace
}  // namespace corvane::testing
