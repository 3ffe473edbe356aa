// The session tab headless: the toolbar's rules and controls, and the remote screen under a pointer.

#include <functional>

#include <gtest/gtest.h>

#include "app/session/session_toolbar.hpp"
#include "media/video_decoder.hpp"
#include "../ui_driver.hpp"

namespace corvane::testing {
namespace {

using namespace app::input_event;

TEST(SessionToolbarRules, ConnectionDotColours) {
    // The dot is decided by the status text alone, so a reworded status can change its colour.
    // Case matters: "Conectado" is up and "conectado" is not, and an empty text counts as not
    // connected.
    struct Case {
        const char* text;
        bool green;
    } const cases[] = {
        {"Conectado", true},          {"Conectado via relay", true}, {"Tela remota conectada", true},
        {"Sua tela está sendo compartilhada", true}, {"Conexão interrompida", false},
        {"Negociando conexão…", false}, {"conectado", false},        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::connection_is_up(c.text), c.green) << c.text;
}

TEST(SessionToolbarRules, BarRevealFollowsThePointer) {
    struct Step {
        // Empty when the pointer is outside the window.
        std::optional<float> y;
        bool shown;
    };
    struct Case {
        const char* name;
        // With a bar 80 high, a hidden bar appears at y = 6 but not at 6.5, and a shown one stays
        // until 104, which is 24 below its edge. The gap between the two limits keeps the bar from
        // flickering: y = 50 holds a shown bar but does not bring back a hidden one.
        std::vector<Step> steps;
    } const cases[] = {
        {"the top edge reveals, the keep margin holds it", {{200, false}, {6, true}, {104, true}, {104.5f, false}}},
        {"just below the edge does not reveal", {{6.5f, false}, {50, false}}},
        {"leaving the window keeps the state", {{3, true}, {std::nullopt, true}, {300, false}, {std::nullopt, false}}},
    };
    for (const auto& c : cases) {
        // bar_shown reads this and writes the new state back into it, which is how one step
        // depends on the step before. It starts hidden for each case.
        bool revealed = false;
        for (const auto& step : c.steps) EXPECT_EQ(app::bar_shown(step.y, 80, revealed), step.shown) << c.name;
    }
}

TEST(SessionToolbarRules, ClipboardTextIsCutOnACharacterBoundary) {
    // No text at all is an error with a message for the user, while an empty text is a valid
    // result; the toolbar gives the two different notices.
    EXPECT_EQ(app::clipboard_text_to_send(std::nullopt).error(), "A área de transferência não contém texto.");
    EXPECT_EQ(*app::clipboard_text_to_send(""), "");
    std::string long_text;
    // 70000 characters of two bytes each, 140000 bytes, are over the limit. A limit counted in
    // bytes would give half the size expected below.
    for (int i = 0; i < 70000; ++i) long_text += "ã";
    const auto cut = app::clipboard_text_to_send(long_text);
    EXPECT_EQ(cut->size(), 65536u * 2) << "65536 code points of two bytes each";
}

class SessionViewTest : public UiTest {
protected:
    // Starts the program and draws one frame without a session; each test opens its own in the
    // role it needs.
    SessionViewTest() {
        ImGui::GetIO().DisplaySize = ImVec2(1120, 740);
        start();
        frame();
    }

    // Takes everything waiting in the queue, so each call reports only what was sent since the
    // last one. Tests also call it just to throw away the commands of their preparation.
    std::vector<std::string> commands() {
        std::vector<std::string> names;
        while (auto c = session_commands.try_recv()) {
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    // Kinds without a branch of their own become "other" rather than being
                    // skipped, so an unexpected command still breaks an exact comparison.
                    if constexpr (std::is_same_v<T, SessionCommand::ToggleControl>) names.emplace_back("ToggleControl");
                    else if constexpr (std::is_same_v<T, SessionCommand::ReleaseInputs>) names.emplace_back("ReleaseInputs");
                    else if constexpr (std::is_same_v<T, SessionCommand::EndByUser>) names.emplace_back("EndByUser");
                    else if constexpr (std::is_same_v<T, SessionCommand::NextScreen>) names.emplace_back("NextScreen");
                    else if constexpr (std::is_same_v<T, SessionCommand::Reselect>) names.emplace_back("Reselect");
                    else if constexpr (std::is_same_v<T, SessionCommand::SendFile>)
                        names.push_back("SendFile " + v.path.string());
                    else if constexpr (std::is_same_v<T, SessionCommand::SendChat>) names.push_back("SendChat " + v.text);
                    else if constexpr (std::is_same_v<T, SessionCommand::SendClipboard>)
                        names.push_back("SendClipboard " + v.text);
                    else if constexpr (std::is_same_v<T, SessionCommand::Input>) names.push_back(describe(v.input));
                    else names.emplace_back("other");
                },
                c->value);
        }
        return names;
    }

    static std::string describe(const WireInput& input) {
        return std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                // to_string gives six decimals and five characters are kept, so 0.5 reads "0.500".
                // The digits are cut, not rounded.
                if constexpr (std::is_same_v<T, WireInput::Pointer>)
                    return "Pointer " + std::to_string(v.x).substr(0, 5) + " " + std::to_string(v.y).substr(0, 5);
                else if constexpr (std::is_same_v<T, WireInput::Button>)
                    return std::string("Button ") + std::to_string(static_cast<int>(v.button)) + (v.down ? " down" : " up");
                else if constexpr (std::is_same_v<T, WireInput::Wheel>)
                    return "Wheel " + std::to_string(static_cast<int>(v.delta_x)) + " " +
                           std::to_string(static_cast<int>(v.delta_y));
                else return "Key " + v.code + (v.down ? " down" : " up");
            },
            input.value);
    }

    // Moves the pointer to `p` (ImGui's and the frame's events) and runs a frame with `more` after it.
    void pointer_frame(ImVec2 p, std::vector<app::InputEvent> more = {}) {
        // Both are needed: ImGui's position decides which widget is hovered, and the PointerMoved
        // event is what becomes input for the remote side.
        ImGui::GetIO().MousePos = p;
        // The move goes first so that the buttons and wheel steps in `more` act at `p` and not at
        // the place before.
        std::vector<app::InputEvent> events{PointerMoved{p.x, p.y}};
        events.insert(events.end(), more.begin(), more.end());
        frame(events);
    }
};

TEST_F(SessionViewTest, ControlOnTheGuestAlsoLetsGoOfHeldInputs) {
    open_session(SessionRole::Guest);
    click("Controle  AGUARDANDO");
    // The release follows the toggle, so keys and buttons the guest was holding do not stay down
    // on the remote computer.
    EXPECT_EQ(commands(), (std::vector<std::string>{"ToggleControl", "ReleaseInputs"}));
    // The role is changed in place and a frame drawn, so that the toolbar is the host's before the
    // next click. A host holds no remote inputs, and only the toggle is sent.
    app->session->role = SessionRole::Host;
    frame();
    // The label is still the waiting one after the first click: the button only asks, and the
    // click itself does not change the state shown.
    click("Controle  AGUARDANDO");
    EXPECT_EQ(commands(), (std::vector<std::string>{"ToggleControl"}));
}

TEST_F(SessionViewTest, ButtonsFollowRoleMonitorsPermissionsAndDialogs) {
    open_session(SessionRole::Guest);
    // A guest has no screen of its own to share again, and with a single monitor there is nothing
    // to switch, so both buttons are left out. Those that lack a permission are drawn but
    // disabled.
    EXPECT_FALSE(shown("Recompartilhar tela"));
    EXPECT_FALSE(shown("Monitor 1 de 1"));
    EXPECT_FALSE(enabled("Enviar texto copiado"));
    EXPECT_FALSE(enabled("Enviar arquivo"));
    // Counted from zero, so index 1 reads "Monitor 2 de 3".
    app->session->screen_index = 1;
    app->session->screen_count = 3;
    app->session->permissions.files = true;
    app->session->unread_chat_count = 3;
    frame();
    click("Monitor 2 de 3");
    EXPECT_EQ(commands(), std::vector<std::string>{"NextScreen"});
    // Opening the panel counts as reading: the number in the label is cleared by the same click.
    click("Conversa (3)");
    EXPECT_TRUE(app->session->chat_panel_open);
    EXPECT_EQ(app->session->unread_chat_count, 0u);
    // The button opens a dialog and sends nothing yet; the SendFile command comes only once a path
    // is confirmed there.
    click("Enviar arquivo");
    ASSERT_TRUE(app->modal.has_value());
    EXPECT_TRUE(std::holds_alternative<app::dialog::SendFile>(*app->modal));
    // The toolbar was drawn before the dialog opened, so another frame is needed for its buttons
    // to show as disabled.
    frame();
    for (const char* label : {"Encerrar", "Controle  AGUARDANDO", "Tela cheia", "Enviar arquivo"})
        EXPECT_FALSE(enabled(label)) << label << " while a dialog is open";
}

TEST_F(SessionViewTest, ClipboardTextGoesToTheSessionOrAsANotice) {
    open_session(SessionRole::Guest);
    app->session->permissions.clipboard = true;
    frame();
    // The fake clipboard has no text at first, which is an error. An empty text, set further down,
    // is only worth an information notice.
    click("Enviar texto copiado");
    ASSERT_TRUE(app->session->notice);
    EXPECT_EQ(app->session->notice->text, "A área de transferência não contém texto.");
    EXPECT_EQ(app->session->notice->level, NoticeLevel::Error);
    clipboard.content = "";
    click("Enviar texto copiado");
    EXPECT_EQ(app->session->notice->text, "A área de transferência está vazia.");
    EXPECT_EQ(app->session->notice->level, NoticeLevel::Info);
    clipboard.content = "senha do wifi";
    click("Enviar texto copiado");
    // The queue was not read before, so this also shows that the two failed attempts sent nothing.
    EXPECT_EQ(commands(), std::vector<std::string>{"SendClipboard senha do wifi"});
}

// The clipboard's owner may take its time, or never answer: the frames go on meanwhile, a second
// click does not read again, and the text goes to the session that asked for it, never to a later one.
TEST_F(SessionViewTest, TheClipboardIsReadWithoutHoldingTheFrames) {
    open_session(SessionRole::Guest);
    app->session->permissions.clipboard = true;
    frame();
    // From here on a read stays pending until answer() is called, and the rest of the test keeps
    // it that way.
    clipboard.answering = false;
    clipboard.content = "senha do wifi";
    click("Enviar texto copiado");
    // The first read is still waiting, so this click must not start another one.
    click("Enviar texto copiado");
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(clipboard.readers.size(), 1u) << "one read at a time";
    // While the read is pending there is neither a command nor a notice: the user is not told of a
    // failure that has not happened.
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(app->session->notice);
    clipboard.answer();
    // The answer is picked up by the next frame, which sends it as a command.
    frame();
    EXPECT_EQ(commands(), std::vector<std::string>{"SendClipboard senha do wifi"});

    click("Enviar texto copiado");
    // One reader again: the answered one is gone and the click has started a new read, so the
    // block on a second read lasts no longer than the first.
    ASSERT_EQ(clipboard.readers.size(), 1u);
    post(EngineEvent::SessionEnded{"fim", app->session->session_id});
    frame();
    // The new session also allows the clipboard, so a missing permission cannot be what stops the
    // late text; only the session it was asked for can.
    open_session(SessionRole::Guest);
    app->session->permissions.clipboard = true;
    frame();
    clipboard.answer();
    // The answered read above needed one frame to arrive. Two are given here, so a text that was
    // merely late would still be caught.
    frame();
    frame();
    EXPECT_TRUE(commands().empty()) << "the read of an ended session sends nothing";
}

TEST_F(SessionViewTest, FullScreenAndTheHiddenBar) {
    open_session(SessionRole::Guest);
    click("Tela cheia");
    EXPECT_TRUE(app->full_screen);
    EXPECT_EQ(window.count("enter_full_screen"), 1u);
    click("Ocultar barra");
    EXPECT_TRUE(app->session->auto_hide_bar);
    // Well below the bar and its keep margin, so the next frame hides it and shows the hint in its
    // place.
    ImGui::GetIO().MousePos = ImVec2(500, 400);
    frame();
    EXPECT_FALSE(shown("Sair da tela cheia")) << "the bar hides";
    EXPECT_TRUE(shown("Leve o mouse ao topo da tela para ver a barra · Esc sai da tela cheia"));
    // One millisecond past four seconds, the time the hint stays.
    clock.advance(std::chrono::milliseconds(4001));
    frame();
    EXPECT_FALSE(shown("Leve o mouse ao topo da tela para ver a barra · Esc sai da tela cheia"));
    // Within the top 6 points, the strip that brings a hidden bar back.
    ImGui::GetIO().MousePos = ImVec2(500, 2);
    frame();
    EXPECT_TRUE(shown("Sair da tela cheia")) << "the top edge shows the bar";
    // The same control as "Ocultar barra", renamed while hiding is on; it turns auto_hide_bar off.
    click("Fixar barra");
    EXPECT_FALSE(app->session->auto_hide_bar);
    click("Sair da tela cheia");
    EXPECT_FALSE(app->full_screen);
    EXPECT_EQ(window.count("leave_full_screen"), 1u);
}

// The full-screen bar's shadow is drawn after the picture, just under the bar, so that it shows on it.
TEST_F(SessionViewTest, TheFullScreenBarsShadowLiesOverThePicture) {
    // The test keeps its own hold on the slot that it gives the session, so that it can publish
    // pictures as a decoder would.
    auto picture = make_latest_frame_slot();
    open_session(SessionRole::Guest, picture);
    picture->publish({std::vector<std::uint8_t>(1920 * 1080 * 4, 0xFF), 1920, 1080});
    frame();
    click("Tela cheia");
    click("Ocultar barra");
    // The bar has to be brought back over the picture, since the shadow is looked for only under a
    // bar that is shown.
    ImGui::GetIO().MousePos = ImVec2(500, 2);
    frame();
    ASSERT_TRUE(shown("Sair da tela cheia"));
    ASSERT_TRUE(app->session->picture.texture());
    // The texture's id is what ties a draw command to the remote picture in the search below.
    const ImTextureID texture = app->session->picture.texture()->id();
    const float bar_bottom = app->session->bar_height;

    const ImDrawData* data = ImGui::GetDrawData();
    // Stays -1 until a list that draws the picture is found.
    int picture_list = -1;
    bool shadow_after = false;
    // ImGui's lists are painted in this order, so whatever is in a later list lies over the
    // picture.
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId == texture) picture_list = i;
        }
        // Skips the lists up to and including the picture's own, so black drawn beneath the
        // picture cannot pass for the shadow.
        if (picture_list < 0 || i <= picture_list) continue;
        for (const ImDrawVert& v : list->VtxBuffer) {
            // The low 24 bits of a vertex colour hold the three colour channels and the top 8 the
            // opacity. Black with some opacity is taken as shadow, and fully transparent vertices
            // do not count.
            const bool black = (v.col & 0x00FFFFFFu) == 0 && (v.col >> 24) > 0;
            // Only the strip of 14 points right under the bar and inside the window counts, so
            // other black shapes elsewhere are not taken for the shadow.
            if (black && v.pos.y > bar_bottom && v.pos.y < bar_bottom + 14 && v.pos.x > 0 && v.pos.x < 1120)
                shadow_after = true;
        }
    }
    // Without the picture the search above never looks at a vertex, and the shadow check would
    // fail for a misleading reason.
    ASSERT_GE(picture_list, 0) << "the picture is drawn";
    EXPECT_TRUE(shadow_after);
}

// F11 and Escape leave full screen, but not while a dialog or a consent prompt is open.
TEST_F(SessionViewTest, FullScreenStaysWhileADialogOrPromptIsOpen) {
    constexpr int escape = 256, f11 = 300;
    open_session(SessionRole::Guest);
    const struct {
        const char* what;
        std::function<void()> open;
        std::function<void()> close;
    } cases[] = {
        {"a dialog", [this] { app->modal = app::dialog::About{}; }, [this] { app->modal.reset(); }},
        {"a consent prompt", [this] { post(EngineEvent::IncomingRequest{"Ana", Uuid::random()}); },
         [this] { app->pending_request.reset(); }},
    };
    for (const auto& c : cases) {
        // Each of the four pairs goes through the whole cycle. The click on "Tela cheia" needs the
        // pass before to have closed its dialog and left full screen.
        for (const int key : {escape, f11}) {
            click("Tela cheia");
            ASSERT_TRUE(app->full_screen) << c.what;
            c.open();
            frame();
            press_key(key, false);
            EXPECT_TRUE(app->full_screen) << c.what << " " << key;
            c.close();
            frame();
            // The same key leaves full screen now, which shows that the open dialog or prompt was
            // what held it back, not the key itself.
            press_key(key, false);
            EXPECT_FALSE(app->full_screen) << c.what << " " << key;
        }
    }
}

// The wheel goes to the remote side only while the pointer is over the picture.
TEST_F(SessionViewTest, TheWheelOnlyOverThePicture) {
    auto picture = make_latest_frame_slot();
    open_session(SessionRole::Guest, picture);
    picture->publish({std::vector<std::uint8_t>(1920 * 1080 * 4, 0x80), 1920, 1080});
    // Control is on for the whole test, so the pointer's place is the only thing that differs
    // between the two halves.
    app->session->control_active = true;
    frame();
    const app::ProbeWidget image = widget("tela-remota");
    // 20 points above the top edge of the picture as it was laid out in the last frame.
    const ImVec2 outside(image.x + image.width / 2, image.y - 20);  // the toolbar above it
    // Moves the pointer in a frame of its own, whose commands are thrown away. The frames with the
    // wheel then repeat the same position, which is not sent again.
    pointer_frame(outside);
    (void)commands();
    pointer_frame(outside, {Scroll{0, 1}});
    EXPECT_EQ(commands(), std::vector<std::string>{}) << "over the toolbar";
    const ImVec2 centre(image.x + image.width / 2, image.y + image.height / 2);
    pointer_frame(centre);
    (void)commands();
    pointer_frame(centre, {Scroll{0, 1}});
    // Nothing but the wheel: one notch away from the user becomes -100, and the unchanged position
    // adds no Pointer.
    EXPECT_EQ(commands(), std::vector<std::string>{"Wheel 0 -100"});
}

TEST_F(SessionViewTest, SessionNoticeLivesEightSecondsOrTwentyForAnError) {
    open_session(SessionRole::Guest);
    // Lives in seconds. Errors stay longer, so both levels go through the same two checks at their
    // own limit.
    for (const auto& [level, life] : {std::pair{NoticeLevel::Info, 8}, std::pair{NoticeLevel::Error, 20}}) {
        app->set_session_notice("aviso", level);
        // Advances by exactly the notice's life, and the limit still belongs to it. One
        // millisecond more removes it.
        clock.advance(std::chrono::seconds(life));
        frame();
        EXPECT_TRUE(shown("aviso")) << "exactly " << life << " s still shows";
        clock.advance(std::chrono::milliseconds(1));
        frame();
        EXPECT_FALSE(shown("aviso"));
    }
    // Closes a notice by its button instead, with no time passing, so that its life cannot be what
    // ends it.
    app->set_session_notice("aviso", NoticeLevel::Success);
    frame();
    click("×fechar-aviso");
    EXPECT_FALSE(app->session->notice);
}

TEST_F(SessionViewTest, ThePictureTakesClicksAndTheWheelWhileControlIsOn) {
    auto picture = make_latest_frame_slot();
    open_session(SessionRole::Guest, picture);
    EXPECT_TRUE(shown("Sessão 111 222 333. A pessoa atendida pode encerrar a qualquer momento."));
    // No picture has been published yet, so the area holds only the session's text and a click
    // there has nothing to point at.
    pointer_frame(ImVec2(500, 400), {Button{0, true}, Button{0, false}});
    EXPECT_TRUE(commands().empty()) << "the placeholder sends nothing";

    picture->publish({std::vector<std::uint8_t>(1920 * 1080 * 4, 0x80), 1920, 1080});
    frame();
    const app::ProbeWidget image = widget("tela-remota");
    // The place is taken from the widget and not from fixed numbers, so the centre used below
    // stays right if the toolbar changes its height.
    EXPECT_FLOAT_EQ(image.width / image.height, 1920.0f / 1080.0f) << "fitted keeping the aspect";
    const ImVec2 centre(image.x + image.width / 2, image.y + image.height / 2);

    pointer_frame(centre, {Button{0, true}, Button{0, false}});
    EXPECT_TRUE(commands().empty()) << "control is off";

    app->session->control_active = true;
    frame();
    // One point off the centre, so that the move in the next frame is a real change. Had the
    // pointer been at the centre already, the first of the two expected positions would be
    // missing.
    pointer_frame(ImVec2(centre.x, centre.y + 1));
    (void)commands();
    pointer_frame(centre, {Button{0, true}, Button{0, false}, Scroll{0, 1}});
    // The first position comes from the move and the second goes with the press. The wheel follows
    // the buttons, and its sideways -0.0 prints as 0.
    EXPECT_EQ(commands(), (std::vector<std::string>{"Pointer 0.500 0.500", "Pointer 0.500 0.500", "Button 0 down",
                                                     "Button 0 up", "Wheel 0 -100"}));
    // A click on the picture gives the viewer the keyboard, one of the conditions for capturing
    // keys.
    EXPECT_TRUE(app->session->viewer_has_keyboard);
}

TEST_F(SessionViewTest, SendFileTakesATypedPathOrBrowses) {
    open_session(SessionRole::Guest);
    app->session->permissions.files = true;
    frame();
    click("Enviar arquivo");
    frame();
    EXPECT_FALSE(enabled("Enviar"));
    click("caminho-do-arquivo");
    type("   ");
    EXPECT_FALSE(enabled("Enviar")) << "only spaces";
    // Typed after the three spaces already in the field. The spaces around the path and then its
    // quotation marks are taken off, while the space inside the name stays.
    type(" \"/tmp/relatório final.pdf\"  ");
    EXPECT_TRUE(enabled("Enviar"));
    click("Enviar");
    EXPECT_FALSE(app->modal.has_value());
    EXPECT_EQ(commands(), std::vector<std::string>{"SendFile /tmp/relatório final.pdf"});

    // Without a file dialog on this system the dialog stays and says why.
    engine->file_dialogs_available = false;
    click("Enviar arquivo");
    frame();
    click("Procurar arquivo…");
    ASSERT_TRUE(app->modal.has_value());
    EXPECT_TRUE(shown("Este sistema não tem a janela de escolha de arquivos (GTK indisponível). Informe o caminho completo."));

    engine->file_dialogs_available = true;
    frame();  // the dialog grew by the line: centred again
    click("Procurar arquivo…");
    // The dialog closes as soon as the system's own window could be opened, without waiting for a
    // file to be chosen.
    EXPECT_FALSE(app->modal.has_value());
    // The engine fake's list is shared under this mutex, so it is held while the list is read.
    std::lock_guard lock(engine->mutex);
    // "Procurar arquivo…" was clicked twice, but only the request that succeeded is on record, and
    // it carries this session's id.
    EXPECT_EQ(engine->dialogs, std::vector<std::string>{"open " + app->session->session_id.to_string()});
}

TEST_F(SessionViewTest, TheHostSeesWhatItSharesAndAllows) {
    open_session(SessionRole::Host);
    // The only permission given. The lines for files, keyboard and sound therefore show the
    // refused form.
    app->session->permissions.clipboard = true;
    // The label comes in capitals from the session and is shown in small letters within the
    // keyboard line.
    app->session->control_label = "NÃO AUTORIZADO";
    frame();
    EXPECT_TRUE(shown("Tela ainda não compartilhada"));
    const auto& clipboard_line = widget("Permitido:  Texto copiado");
    EXPECT_TRUE(shown("Não permitido:  Arquivos (cada um pede confirmação)"));
    EXPECT_TRUE(shown("Não permitido:  Teclado e mouse · não autorizado"));
    EXPECT_TRUE(shown("Não permitido:  Som do computador e voz"));
    EXPECT_EQ(clipboard_line.fill, std::optional<std::uint32_t>(0x172036));
}

TEST_F(SessionViewTest, ChatSendsTrimmedTextAndKeepsTheKeyboard) {
    open_session(SessionRole::Guest);
    click("Conversa");
    EXPECT_TRUE(shown("As mensagens aparecem aqui."));
    click("Enviar");
    EXPECT_TRUE(commands().empty()) << "a blank line sends nothing";
    EXPECT_TRUE(app->session->chat_messages.empty());

    // Putting the cursor in the field takes the keyboard from the viewer, so what is typed is not
    // also sent to the remote computer as keys.
    click("##conversa");
    EXPECT_FALSE(app->session->viewer_has_keyboard) << "typing stays with the chat";
    type("  bom dia  ");
    press_enter();
    EXPECT_EQ(commands(), std::vector<std::string>{"SendChat bom dia"});
    // The message enters the list at once, marked as one's own, without waiting for an answer from
    // the other side. Text and list entry are both the trimmed "bom dia".
    ASSERT_EQ(app->session->chat_messages.size(), 1u);
    EXPECT_TRUE(app->session->chat_messages[0].sent_by_me);
    EXPECT_EQ(app->session->chat_editor_text, "");
    frame();
    EXPECT_TRUE(shown("bom dia"));
    EXPECT_TRUE(shown("Você"));
    EXPECT_FALSE(shown("As mensagens aparecem aqui."));
    // Typed without clicking the field again: sending by Enter clears the text but must leave the
    // cursor where it was, or the next message would be lost.
    type("e aí");
    EXPECT_EQ(app->session->chat_editor_text, "e aí") << "the field has the keyboard again";
}

TEST_F(SessionViewTest, ALongChatShowsItsNewestMessagesDrawingOnlyThoseInSight) {
    open_session(SessionRole::Guest);
    const Uuid id = app->session->session_id;
    click("Conversa");
    // Forty messages over the limit, so numbers 0 to 39 are dropped and 40 is the oldest kept.
    const std::size_t flood = app::chat_history_limit + 40;
    // Long enough to make each bubble tall, so few fit in view. With the number in front every
    // message is still told apart by its label.
    const std::string filler(300, 'x');
    for (std::size_t i = 0; i < flood; ++i)
        post(EngineEvent::Session{SessionEvent::ChatReceived{std::to_string(i) + " " + filler}, id});
    // The first frame lays every message out once; the list then stands at its newest message.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(shown("Mensagens mais antigas foram removidas desta conversa (40)."));
    // Counts the chat bubbles among the widgets of the last frame. A list that drew everything
    // would reach the history limit instead of a handful.
    std::size_t drawn = 0;
    for (const auto& w : probe.widgets()) {
        if (w.label.ends_with(filler)) ++drawn;
    }
    EXPECT_GT(drawn, 0u);
    EXPECT_LT(drawn, 20u) << "only the bubbles in sight";
    EXPECT_TRUE(shown(std::to_string(flood - 1) + " " + filler));
    // The fiftieth newest is still in the history but above the visible part, so it is not drawn.
    // Number 39 is the last of those removed and is no longer there to scroll to.
    EXPECT_FALSE(shown(std::to_string(flood - 50) + " " + filler));
    EXPECT_FALSE(shown("39 " + filler)) << "let go";
}

}  // namespace
}  // namespace corvane::testing
