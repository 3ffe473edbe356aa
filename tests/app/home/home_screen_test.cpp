// The home screen, the connect card, connecting and the dialog host, headless: what is shown and
// enabled in which state, what typing and clicking do, and the checks before a connect attempt.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/connecting.hpp"
#include "app/dialogs/dialog_host.hpp"
#include "app/home/home_screen.hpp"
#include "app/home/home_texts.hpp"
#include "app/kit/text_field.hpp"
#include "app/text_field_paste.hpp"
#include "../ui_driver.hpp"

namespace corvane::testing {
namespace {

using E = EngineEvent;
namespace ct = app::connecting_text;
namespace ht = app::home_text;

// Drives the home screen by posted engine events, typed text and clicks, and checks what it shows,
// enables and sends. start_host brings up a host with an ID and an access code; connect attempts
// then land in the engine's record instead of on a network, each with its own cancel signal.
// Clicking "connect" with nine digits opens the access code dialog, and confirming that starts an
// attempt whose state stays in app->pending_connect until it is cancelled or finished. Frames must
// be drawn between steps, since widgets are found only once drawn.
class HomeTest : public UiTest {
protected:
    // Passing nullopt leaves out the event, which gives a host still waiting for its ID or code.
    // Tests that connect rely on the default ID being this computer's own.
    void start_host(std::optional<std::string> id = "482915730", std::optional<std::string> code = "K7P4QX") {
        start();
        if (id) post(E::HostPresence{id});
        if (code) post(E::AccessCodeChanged{*code});
        frame();
        frame();
    }


    std::size_t connects() {
        // The record is read under its mutex, as the engine's side writes to it too.
        std::lock_guard lock(engine->mutex);
        return engine->connects.size();
    }
    // Needs at least one recorded attempt: back() on an empty vector is undefined, so connects()
    // is asserted first.
    EngineRecord::Connect& last_connect() { return engine->connects.back(); }

    // No message reads as an empty text, so a comparison fails plainly instead of dereferencing an
    // empty optional.
    std::string status_text() { return app->status_message ? app->status_message->text : std::string(); }

};

TEST_F(HomeTest, TheHostCardFollowsTheEngine) {
    start_host(std::nullopt, std::nullopt);
    EXPECT_TRUE(shown(std::string(ht::id_placeholder)));
    EXPECT_TRUE(shown(std::string(ht::connecting_service)));
    EXPECT_TRUE(shown(std::string(ht::code_placeholder)));
    EXPECT_FALSE(enabled(std::string(ht::copy_id)));
    EXPECT_FALSE(enabled(std::string(ht::copy_id_and_code)));
    // Renewing needs no ID, so it is offered while the two copy buttons are still off.
    EXPECT_TRUE(enabled(std::string(ht::renew_id)));
    // The placeholder still reacts: it tells the user to wait, as an Error that stays.
    click(std::string(ht::id_placeholder));
    EXPECT_EQ(status_text(), ht::wait_for_id);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Error);

    post(E::HostPresence{"482915730"});
    post(E::AccessCodeChanged{"K7P4QX"});
    frame();
    EXPECT_TRUE(shown("482 915 730"));
    EXPECT_TRUE(shown("K7P 4QX"));
    EXPECT_TRUE(shown(std::string(ht::online)));
    EXPECT_EQ(widget("482 915 730").fill, 0xEF2329u);

    click(std::string(ht::copy_id));
    // The ID alone is copied as bare digits, while the text with both values below keeps the
    // groups of three, as it is meant for reading.
    EXPECT_EQ(clipboard.content, "482915730");
    EXPECT_EQ(status_text(), ht::id_copied);
    click(std::string(ht::copy_id_and_code));
    EXPECT_EQ(clipboard.content, "ID: 482 915 730\nCódigo de acesso: K7P 4QX");
    EXPECT_EQ(status_text(), ht::id_and_code_copied);
    // The banner's "×" removes the message.
    click("×mensagem");
    EXPECT_FALSE(app->status_message);
}

TEST_F(HomeTest, RenewingTheIdForgetsItAtOnceAndIsOffDuringASession) {
    start_host();
    click(std::string(ht::renew_id));
    // The ID goes with the click, before any answer from the engine, so an old ID cannot be passed
    // on meanwhile.
    EXPECT_FALSE(app->support_id);
    EXPECT_TRUE(shown(std::string(ht::id_placeholder)));
    click(std::string(ht::renew_code));
    const auto sent = host_commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<HostCommand::RenewId>(sent[0].value));
    EXPECT_TRUE(std::holds_alternative<HostCommand::NewAccessCode>(sent[1].value));
    // With a code but no ID "Copiar ID e código" is enabled and does nothing.
    clipboard.content.reset();
    click(std::string(ht::copy_id_and_code));
    EXPECT_FALSE(clipboard.content);

    post(E::HostPresence{"482915730"});
    open_session();
    // The home tab is chosen again after the session opens, as the card's buttons are found only
    // when that tab is drawn.
    app->tab = app::AppTab::Home;
    frame();
    EXPECT_FALSE(enabled(std::string(ht::renew_id)));
    EXPECT_FALSE(enabled(std::string(ht::renew_code)));
    // Copying changes nothing on the host and stays available during a session.
    EXPECT_TRUE(enabled(std::string(ht::copy_id)));
}

TEST_F(HomeTest, TheIdFieldKeepsNineDigitsTypedOrPasted) {
    start_host();
    // A text set from elsewhere (a device card) obeys the same rule on the next frame.
    app->id_field_text = "98 76";
    frame();
    EXPECT_EQ(app->id_field_text, "9876");
    app->id_field_text.clear();
    frame();

    click("id-remoto");
    type("12a 3-4…");
    EXPECT_EQ(app->id_field_text, "1234");
    // The field already holds 1234, so five more digits fit: 5, 6, 7, 8 and 9 are taken and the
    // 012 at the end is cut off.
    paste(" 56-78 9x012");
    EXPECT_EQ(app->id_field_text, "123456789");

    const struct {
        std::string_view text;
        std::string_view kept;
    } cases[] = {{"482 915 730", "482915730"}, {"4829157301", "482915730"}, {"ãé12", "12"}, {"", ""}};
    // The same rules applied without a field: other characters are dropped first and the limit
    // counts what is left, so "482 915 730" keeps all nine digits although it has eleven
    // characters.
    app::kit::FieldRules digits;
    digits.digits_only = true;
    digits.max_chars = 9;
    for (const auto& c : cases) EXPECT_EQ(app::kit::apply_field_rules(c.text, digits), c.kept) << c.text;
}

// Ctrl+V reads the clipboard off the frame: the field gets the text once it has come and Ctrl is up,
// and only while it still has the keyboard.
TEST_F(HomeTest, CtrlVPastesTheClipboardWhenItsTextHasCome) {
    start_host();
    app::TextFieldPaste paste(clipboard);
    paste.install();
    // The clipboard now holds its answer back until answer() is called, which opens the gap
    // between the key press and the text.
    clipboard.answering = false;
    clipboard.content = "482 915 730";
    click("id-remoto");
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl is set by hand and left down after V is released, because the next steps depend on it
    // still being held.
    io.KeyCtrl = true;
    io.KeysDown['V'] = true;
    frame({app::input_event::Key{'V', 0, true, false, 2}});
    io.KeysDown['V'] = false;
    frame({app::input_event::Key{'V', 0, false, false, 2}});
    // Two frames have passed with Ctrl down, but the single press asks for the clipboard once.
    ASSERT_EQ(clipboard.readers.size(), 1u);
    EXPECT_EQ(app->id_field_text, "") << "nothing before the text has come";
    clipboard.answer();
    // Delivering too early must not lose the text: it waits, and the second call, after Ctrl is
    // up, puts it into the field.
    paste.deliver();
    frame();
    EXPECT_EQ(app->id_field_text, "") << "a field takes no text while Ctrl is held";
    io.KeyCtrl = false;
    paste.deliver();
    frame();
    EXPECT_EQ(app->id_field_text, "482915730");

    // Another field took the keyboard meanwhile: the text is dropped.
    press_key('V', true);
    ASSERT_EQ(clipboard.readers.size(), 1u);
    app::ProbeWidget corner;
    corner.width = corner.height = 2;  // a click on nothing, at the window's bottom left corner
    corner.y = ImGui::GetIO().DisplaySize.y - 2;
    click_widget(corner);
    // Confirms that the click really took the keyboard from the field; otherwise the check below
    // would not test the dropped text.
    ASSERT_EQ(ImGui::GetActiveID(), 0u);
    clipboard.answer();
    paste.deliver();
    frame();
    EXPECT_EQ(app->id_field_text, "482915730");
}

TEST_F(HomeTest, ConnectIsPinkUntilNineDigitsAndCancelOnlyWhileWaiting) {
    start_host();
    // Eight digits: the button is pale but can still be clicked, so that it explains what is
    // missing instead of staying silent.
    app->id_field_text = "12345678";
    frame();
    EXPECT_EQ(widget(std::string(ht::connect)).fill, 0xF4B9BBu);
    EXPECT_FALSE(shown(std::string(ht::cancel)));
    click(std::string(ht::connect));
    EXPECT_EQ(status_text(), ct::enter_nine_digits);
    EXPECT_EQ(app->status_message->level, NoticeLevel::Error);
    EXPECT_FALSE(app->modal);

    app->id_field_text = "123456789";
    frame();
    EXPECT_EQ(widget(std::string(ht::connect)).fill, 0xEF2329u);
    click(std::string(ht::connect));
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<app::dialog::AccessCode>(*app->modal).device_id, "123456789");
    EXPECT_TRUE(shown("ACESSAR COMPUTADOR"));
    EXPECT_TRUE(shown("ID 123 456 789"));
    // Everything behind a dialog is disabled.
    EXPECT_FALSE(enabled(std::string(ht::copy_id)));
    EXPECT_FALSE(enabled("id-remoto"));
    EXPECT_FALSE(enabled(std::string(ht::connect)));

    // A lower-case code is shown upper-case while typed, and Enter confirms.
    type("k7p-4q");
    // The hyphen is dropped and the letters are raised, so "k7p-4q" leaves five characters, one
    // short of a full code.
    EXPECT_EQ(std::get<app::dialog::AccessCode>(*app->modal).code, "K7P4Q");
    // The card behind the dialog has a button with the same label; the dialog is drawn later, so
    // its button is the last one.
    EXPECT_TRUE(has_state(last_widget(std::string(ht::connect)), "disabled"));
    press_enter();
    EXPECT_EQ(connects(), 0u) << "five characters: Enter does nothing";
    frame();  // the field, left by Enter, takes the focus back
    type("x");
    EXPECT_EQ(std::get<app::dialog::AccessCode>(*app->modal).code, "K7P4QX");
    press_enter();
    EXPECT_FALSE(app->modal);
    ASSERT_EQ(connects(), 1u);
    // In an attempt, code is the other computer's ID, and access_code is what was typed in the
    // dialog.
    EXPECT_EQ(last_connect().attempt.code, "123456789");
    EXPECT_EQ(last_connect().attempt.access_code, "K7P4QX");
    EXPECT_FALSE(last_connect().attempt.manager_password);
    EXPECT_EQ(status_text(), ct::request_sent);

    frame();
    EXPECT_TRUE(shown(std::string(ht::cancel)));
    click(std::string(ht::cancel));
    // Cancelling clears the pending attempt at once, without waiting for the engine to report its
    // end.
    EXPECT_FALSE(app->pending_connect);
    EXPECT_FALSE(shown(std::string(ht::cancel)));
    EXPECT_TRUE(last_connect().cancel.try_recv().has_value()) << "the attempt's cancel signal fired";
}

TEST_F(HomeTest, ACodeWithASpaceStaysAsTypedAndTheLinkOpensTheManagerDialog) {
    start_host();
    app::open_access_code_dialog(*app, "123-456-789");
    // The dialog's field has to take the keyboard by itself during these frames, as no click comes
    // before the typing.
    frame();
    frame();
    frame();
    type("k7p 4qx");
    // Unlike a hyphen, a space makes the text stay exactly as typed, lower case included, and it
    // may still be confirmed.
    EXPECT_EQ(std::get<app::dialog::AccessCode>(*app->modal).code, "k7p 4qx");
    EXPECT_FALSE(has_state(last_widget(std::string(ht::connect)), "disabled"));
    click(std::string(ct::manager_password_link));
    ASSERT_TRUE(app->modal);
    const auto& manager = std::get<app::dialog::ManagerConnect>(*app->modal);
    EXPECT_EQ(manager.device_id, "123456789");
    // Only the device ID moves over to the manager dialog; the typed access code does not become a
    // password.
    EXPECT_TRUE(manager.password.empty());
}

TEST_F(HomeTest, TheLayoutTurnsIntoColumnsAbove900Points) {
    start_host();
    const struct {
        float inner_width;
        bool columns;
    } cases[] = {{900, false}, {901, true}};
    for (const auto& c : cases) {
        // The central panel has 28-point margins; tall enough for no scroll bar.
        ImGui::GetIO().DisplaySize = ImVec2(c.inner_width + 56, 3000);
        frame();
        frame();
        const auto& id = widget("482 915 730");
        const auto& field = widget("id-remoto");
        // Side by side, the ID field starts less than 60 points below the host's ID; stacked, it
        // comes further down.
        EXPECT_EQ(field.y < id.y + 60, c.columns) << c.inner_width << ": field at " << field.y << ", ID at " << id.y;
    }
}

TEST_F(HomeTest, ReceiveOnlyHasNoConnectCard) {
    start(app::AppStart{false, false, {"--receive-only"}});
    frame();
    EXPECT_FALSE(shown("id-remoto"));
    EXPECT_TRUE(shown(std::string(ht::guest_safety_note)));
}

TEST_F(HomeTest, ConnectToDeviceChecksInOrder) {
    start_host();
    const std::string twelve_multibyte = "ãéíõúçãéíõúç";
    // Twelve letters of two bytes each. The assertion notices if the accents were ever saved as
    // separate marks, which would make more bytes and more characters.
    ASSERT_EQ(twelve_multibyte.size(), 24u);
    const struct Case {
        std::string id;
        std::optional<std::string> password;
        bool with_session;
        std::string_view status;
        bool starts;
    } cases[] = {
        {"12345678", std::nullopt, false, ct::enter_nine_digits, false},
        {"1234567890", std::nullopt, false, ct::enter_nine_digits, false},
        {"482 915 730", std::nullopt, false, ct::own_device, false},
        {"123456789", std::nullopt, true, ct::end_session_first, false},
        {"123456789", std::string(11, 'a'), false, ct::bad_manager_password, false},
        {"123456789", std::string(12, 'a'), false, ct::connecting_as_manager, true},
        {"123456789", std::string(128, 'a'), false, ct::connecting_as_manager, true},
        {"123456789", std::string(129, 'a'), false, ct::bad_manager_password, false},
        {"123456789", twelve_multibyte, false, ct::connecting_as_manager, true},
        {"123-456-789", std::nullopt, false, ct::request_sent, true},
    };
    for (const auto& c : cases) {
        // Each case gets a new app and a new engine record, so no message, session or attempt of
        // the case before can affect the counts. The app goes first, while its old record is still
        // there.
        app.reset();
        engine = std::make_shared<EngineRecord>();
        start_host();
        if (c.with_session) {
            open_session();
            app->tab = app::AppTab::Home;
        }
        app::connect_to_device(*app, c.id, c.password, c.password ? std::nullopt : std::optional<std::string>("K7P4QX"));
        EXPECT_EQ(status_text(), c.status) << c.id << " " << c.password.value_or("-").size();
        EXPECT_EQ(connects(), c.starts ? 1u : 0u) << c.id;
        // A refused call must not leave a pending attempt, or the cancel button would appear with
        // nothing to cancel.
        EXPECT_EQ(app->pending_connect.has_value(), c.starts);
    }
}

TEST_F(HomeTest, ASecondAttemptCancelsTheFirstButARefusedOneDoesNot) {
    start_host();
    app::connect_to_device(*app, "123456789", std::nullopt, "K7P4QX");
    // Five digits fail the first check, so this call returns before it touches the attempt already
    // running.
    app::connect_to_device(*app, "12345", std::nullopt, "K7P4QX");
    ASSERT_EQ(connects(), 1u);
    EXPECT_FALSE(engine->connects[0].cancel.try_recv()) << "a refused connect leaves the attempt running";
    app::connect_to_device(*app, "987654321", std::nullopt, "K7P4QX");
    ASSERT_EQ(connects(), 2u);
    EXPECT_TRUE(engine->connects[0].cancel.try_recv());
    EXPECT_FALSE(engine->connects[1].cancel.try_recv());
    const std::uint64_t first = engine->connects[0].attempt.attempt, second = engine->connects[1].attempt.attempt;
    // The numbers must differ, as an attempt's end is reported by number alone and a late report
    // must not end its successor.
    EXPECT_NE(first, second);

    // The first attempt ends after the second has started: the second keeps running.
    post(E::GuestFinished{first});
    frame();
    EXPECT_TRUE(app->pending_connect);
    EXPECT_FALSE(engine->connects[1].cancel.try_recv());
    // No signal yet could also mean that the sending side is gone, so this checks that it is still
    // held.
    EXPECT_FALSE(engine->connects[1].cancel.is_ended()) << "the second attempt's signal is kept, not dropped";
    post(E::GuestFinished{second});
    frame();
    EXPECT_FALSE(app->pending_connect);
}

TEST_F(HomeTest, TheManagerDialogPutsItsDigitsIntoTheConnectCard) {
    start_host();
    // The dialog holds this computer's own ID with hyphens: the digits reach the field, and the
    // attempt is then refused.
    app->modal = app::dialog::ManagerConnect{"482-915-730", "uma senha longa o bastante"};
    frame();
    frame();
    click(std::string(ct::connect_as_manager));
    EXPECT_FALSE(app->modal);
    EXPECT_EQ(app->id_field_text, "482915730");
    EXPECT_EQ(status_text(), ct::own_device);

    // Even a short ID is carried over, so the user can complete it in the card after the dialog
    // has closed.
    app->modal = app::dialog::ManagerConnect{"4829", ""};
    frame();
    frame();
    click(std::string(ct::connect_as_manager));
    EXPECT_EQ(app->id_field_text, "4829");
    EXPECT_EQ(status_text(), ct::enter_nine_digits);
}

// The host takes the dialog out while drawing it; a dialog stored meanwhile wins.
TEST_F(HomeTest, TheDialogHostPutsBackOnlyAnOpenDialogIntoAnEmptySlot) {
    start_host();
    app->modal = app::dialog::AccessCode{"123456789", "K7"};
    frame();
    frame();
    EXPECT_EQ(std::get<app::dialog::AccessCode>(*app->modal).code, "K7") << "edits survive from frame to frame";

    click(std::string(ht::cancel));
    EXPECT_FALSE(app->modal) << "closed by its button";
    frame();
    EXPECT_FALSE(shown("ACESSAR COMPUTADOR"));

    // A confirm action that opens another dialog: the new one is what stays.
    app::open_access_code_dialog(*app, "123456789");
    frame();
    click(std::string(ct::manager_password_link));
    // The link's click closes one dialog and stores another within the same frame; putting the old
    // one back afterwards would overwrite it.
    EXPECT_TRUE(std::holds_alternative<app::dialog::ManagerConnect>(*app->modal));

    // Opening one while another is open replaces it; typed text is lost.
    app->modal = app::dialog::ClosePassword{"segredo", ""};
    frame();
    app::open_access_code_dialog(*app, "123456789");
    frame();
    EXPECT_TRUE(std::get<app::dialog::AccessCode>(*app->modal).code.empty());

    // A closed dialog's password does not linger in the value either.
    app::ModalDialog closing = app::dialog::ManagerConnect{"1", "segredo"};
    app::wipe_secrets(closing);
    EXPECT_TRUE(std::get<app::dialog::ManagerConnect>(closing).password.empty());
}

TEST_F(HomeTest, TheTopBarShowsTheSessionTabWithItsUnreadCount) {
    start_host();
    EXPECT_TRUE(shown("Início"));
    EXPECT_FALSE(shown("Meu parque"));
    open_session();
    // The count is looked for while another tab is open; with the session tab itself in front, the
    // label is expected without "(3)".
    app->tab = app::AppTab::Home;
    app->session->unread_chat_count = 3;
    frame();
    EXPECT_TRUE(shown("Sessão · 111 222 333  (3)"));
    click("×encerrar");
    // The cross on the tab sends a command to the session, and the tab is still there afterwards:
    // the click alone does not remove the session from the app.
    ASSERT_TRUE(session_commands.try_recv().has_value());
    app->tab = app::AppTab::Session;
    frame();
    EXPECT_TRUE(shown("Sessão · 111 222 333"));
}

}  // namespace
}  // namespace corvane::testing
