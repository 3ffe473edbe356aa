// The portal dialogs' enable rules and confirm actions, and the application menu per state.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "app/dialogs/portal_dialogs.hpp"
#include "app/home/app_menu.hpp"
#include "app/portal_texts.hpp"
#include "settings/portal_tokens.hpp"
#include "ui_driver.hpp"

namespace corvane::testing {
namespace {

namespace d = app::dialog;

// Each row is one dialog state and whether its confirming button may be pressed. The rows of a
// kind sit on both sides of its limit, so moving a limit by one, or dropping one of the
// conditions, turns a row red.
TEST(PortalDialogRules, Table) {
    struct Case {
        app::ModalDialog dialog;
        bool enabled;
    };
    const Case cases[] = {
        {d::Enrol{"  12345678  ", ""}, false},
        {d::Enrol{"  123456789  ", ""}, true},
        {d::Enrol{"\u00a0abcdefgh\u2003", ""}, false},
        {d::ManagerLogin{"ana.acme.com", "12345678", ""}, false},
        {d::ManagerLogin{"ana@acme", "1234567", ""}, false},
        {d::ManagerLogin{"ana@acme", "12345678", ""}, true},
        {d::ManagerLogin{"@", "ção4567", ""}, true},  // 8 bytes
        {d::ManagerLogout{"", ""}, false},
        {d::ManagerLogout{"x", ""}, true},
        {d::Unenrol{"ana", "x", ""}, false},
        {d::Unenrol{"ana@", "", ""}, false},
        {d::Unenrol{"ana@", "x", ""}, true},
    };
    for (const auto& c : cases) {
        std::visit(
            [&](const auto& dialog) {
                // The visitor is compiled for every alternative of the variant, also those that
                // have no confirm_enabled() overload; for them the check is discarded. A row added
                // here tests something only if its dialog has the overload.
                if constexpr (requires { app::confirm_enabled(dialog); }) {
                    EXPECT_EQ(app::confirm_enabled(dialog), c.enabled) << c.dialog.index();
                }
            },
            c.dialog);
    }
}

class PortalUiTest : public UiTest {
protected:
    // Takes the request log and leaves it empty, under the portal's mutex. An expectation
    // therefore covers what was sent since the previous call, and a test that wants only its own
    // requests drains the log first.
    std::vector<std::string> calls() {
        std::lock_guard lock(portal->mutex);
        return std::exchange(portal->calls, {});
    }
    // The labels drawn inside the open menu, in order.
    std::vector<std::string> menu() {
        const app::ProbeWidget* window = probe.find("menu");
        if (window == nullptr) return {};
        std::vector<std::string> labels;
        for (const auto& w : probe.widgets()) {
            // The probe's list is flat and does not say which window a widget belongs to, so the
            // menu's entries are picked by their place: wholly inside its rectangle, with one
            // pixel of tolerance at the right and bottom edges.
            const bool inside = w.x >= window->x && w.y >= window->y && w.x + w.width <= window->x + window->width + 1 &&
                                w.y + w.height <= window->y + window->height + 1;
            if (inside && (w.kind == "menu-item" || w.kind == "text" || w.kind == "separator")) labels.push_back(w.label);
        }
        return labels;
    }
    // Opens the dialog; its window takes its place on the second frame.
    void open(app::ModalDialog dialog) {
        // Sets the state directly instead of going through the menu, so a test can start from a
        // dialog whose fields are already filled in.
        app->modal = std::move(dialog);
        frame();
        frame();
    }
};

TEST_F(PortalUiTest, TheMenuPerState) {
    start();
    frame();
    click("•••");
    EXPECT_EQ(menu(), (std::vector<std::string>{"Corvane", "Acesso remoto", "separador", "Configurações do aplicativo",
                                                "Acesso permanente do gestor", "Registrar no portal do gestor",
                                                "Entrar no portal do gestor", "Conectar como gestor",
                                                "Instalar neste computador", "separador", "Sobre o Corvane"}));
    ASSERT_TRUE(shown("menu"));
    EXPECT_GE(widget("menu").width, 230);

    // The menu is still open here. Its entries follow the state at each frame, so they change
    // without closing it: enrolment replaces the register entry by two, and a signed-in manager
    // replaces the sign-in entry by two more.
    app->enrolled = true;
    app->company = "Acme";
    app->manager = Manager{"Ana", "Acme", "ana@acme.com"};
    frame();
    frame();  // the menu takes its new size
    EXPECT_EQ(menu(), (std::vector<std::string>{"Corvane", "Acesso remoto", "separador", "Configurações do aplicativo",
                                                "Acesso permanente do gestor", "Registrado em Acme ✓",
                                                "Desvincular este computador…", "Meu parque (portal do gestor)",
                                                "Sair da conta de gestor…", "Conectar como gestor",
                                                "Instalar neste computador", "separador", "Sobre o Corvane"}));
    // Enrolled but with no company name known: the entry falls back to a general wording instead
    // of ending in a blank.
    app->company.clear();
    frame();
    EXPECT_TRUE(shown("Registrado no portal do gestor ✓"));

    // Unlinking starts with the signed-in manager's e-mail; the menu closes.
    click("Desvincular este computador…");
    ASSERT_TRUE(app->modal);
    ASSERT_TRUE(std::holds_alternative<d::Unenrol>(*app->modal));
    EXPECT_EQ(std::get<d::Unenrol>(*app->modal).email, "ana@acme.com");
    EXPECT_FALSE(shown("menu"));
}

TEST_F(PortalUiTest, ConnectAsManagerTakesTheDigitsOfTheIdField) {
    start();
    // Letters, spaces and hyphens are dropped wherever they stand: "12a3 456-789" gives
    // "123456789".
    app->id_field_text = "12a3 456-789";
    frame();
    click("•••");
    click("Conectar como gestor");
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<d::ManagerConnect>(*app->modal).device_id, "123456789");
}

TEST_F(PortalUiTest, SignInWithEnterInThePasswordFieldOnly) {
    start();
    open(d::ManagerLogin{});
    click("email-gestor");
    type("ana@acme.com");
    press_enter();
    // Enter in the e-mail field sends nothing. The empty log also shows that start() asks the
    // portal for nothing when no token is stored.
    EXPECT_TRUE(calls().empty());
    click("senha-gestor");
    type("segredo12");
    press_enter();
    const auto started = calls();
    ASSERT_EQ(started.size(), 1u);
    // The prefix ends in a space, so the password is matched whole and not just its beginning; the
    // arguments after it are left open.
    EXPECT_TRUE(started[0].starts_with("login ana@acme.com segredo12 ")) << started[0];
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<d::ManagerLogin>(*app->modal).message, "Entrando…");
}

// Each row breaks one rule of its dialog: a code of 8 characters, a password of 7, an empty
// password, an e-mail without "@". Enter has to obey the same rule as the button, or the keyboard
// would get past it.
TEST_F(PortalUiTest, EnterConfirmsNothingWhileTheConfirmButtonIsDisabled) {
    struct Case {
        app::ModalDialog dialog;
        const char* field;
        const char* typed;
    } cases[] = {
        {d::Enrol{}, "codigo-registro", "12345678"},
        {d::ManagerLogin{"ana@acme.com", "", ""}, "senha-gestor", "1234567"},
        {d::ManagerLogout{}, "senha-saida", ""},
        {d::Unenrol{"ana.acme.com", "", ""}, "senha-desvincular", "senha"},
    };
    start();
    app->enrolled = true;
    for (const auto& c : cases) {
        (void)calls();
        open(c.dialog);
        click(c.field);
        type(c.typed);
        press_enter();
        frame();
        EXPECT_EQ(calls(), std::vector<std::string>{}) << c.field;
        // The empty log is not enough for the enrolment dialog, whose request goes to the host's
        // command queue and not to the portal. That the dialog is still open, with no progress
        // message, covers that row as well.
        ASSERT_TRUE(app->modal) << c.field << ": the dialog stays open";
        EXPECT_EQ(app->modal->index(), c.dialog.index()) << c.field;
        std::visit(
            [&](const auto& open) {
                if constexpr (requires { open.message; }) {
                    EXPECT_EQ(open.message, "") << c.field << ": nothing under way";
                }
            },
            *app->modal);
        app->modal.reset();
        frame();
    }
}

TEST_F(PortalUiTest, UnlinkSendsTheTrimmedEmailOrForgetsAtOnceWithoutAToken) {
    // The token has to be stored before the dialog is confirmed, since it decides between asking
    // the portal and forgetting locally. The log is drained after start(), so the list below holds
    // the unlink request alone.
    ASSERT_TRUE(update_settings([](Settings& s) { (void)set_portal_agent_token(s, "agente-1"); }));
    start();
    (void)calls();
    open(d::Unenrol{"  ana@acme.com ", "senha", ""});
    click("Desvincular");
    EXPECT_EQ(calls(), std::vector<std::string>{"unenroll ana@acme.com senha agente-1"});
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<d::Unenrol>(*app->modal).message, "Conferindo…");

    // The same dialog is confirmed a second time, now without a token. Nothing can be asked of the
    // portal, so the enrolment is dropped at once, and the "Conferindo…" left from the first click
    // does not block the second.
    ASSERT_TRUE(update_settings([](Settings& s) { (void)set_portal_agent_token(s, std::nullopt); }));
    app->enrolled = true;
    frame();  // the message line grew the window, which is centred again
    click("Desvincular");
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(app->modal);
    EXPECT_FALSE(app->enrolled);
    ASSERT_TRUE(app->status_message);
    EXPECT_EQ(app->status_message->text, app::portal_text::unlinked);
}

// No manager token is stored, so there is nobody to check the password "x" with: the sign-out
// happens in the click itself, without the "logout" request that a token would bring.
TEST_F(PortalUiTest, SignOutWithoutATokenIsAtOnce) {
    start();
    app->manager = Manager{"Ana", "", "ana@acme.com"};
    app->tab = app::AppTab::Fleet;
    open(d::ManagerLogout{"x", ""});
    EXPECT_TRUE(shown("Para desconectar ana@acme.com deste aplicativo, confirme a senha do gestor."));
    click("Sair da conta");
    EXPECT_FALSE(app->modal);
    EXPECT_FALSE(app->manager);
    EXPECT_EQ(app->tab, app::AppTab::Home);
    // The generation moves from 0 to 1 even on this local path, so that answers to requests
    // started before the sign-out are recognised as old.
    EXPECT_EQ(app->portal_generation, 1u);
    EXPECT_TRUE(calls().empty());
}

TEST_F(PortalUiTest, EnrolSendsTheTrimmedCode) {
    start();
    open(d::Enrol{"  ABCDEFGHI  ", ""});
    click("Registrar");
    std::optional<std::string> sent;
    // Enrolment travels through the engine's host, so the sent code is looked for in its command
    // queue and not in calls(). The loop empties the queue, passing over other commands; if no
    // Enroll was there, the optional stays empty and the comparison fails.
    while (auto c = engine->host->commands.try_recv()) {
        if (auto* e = std::get_if<HostCommand::Enroll>(&c->value)) sent = e->token;
    }
    EXPECT_EQ(sent, "ABCDEFGHI");
    EXPECT_EQ(std::get<d::Enrol>(*app->modal).message, "Registrando…");
}

// The portal's dialogs share one window, which keeps the size of the dialog it showed last. Another
// dialog shown there must not draw a frame at that size and place: a click where that frame put a
// field (as the window tests click at once from the probe) misses it, and what is typed next is lost.
TEST_F(PortalUiTest, ADialogShownAgainInTheSharedWindowShowsItsFieldsWhereTheyStay) {
    // The first part leaves the shared window with the enrolment dialog's size and enrols the
    // computer, which puts the unlink entry in the menu. No manager signs in, so the sign-in entry
    // stays too and the e-mail fields have nothing filled in beforehand.
    start();
    frame();
    click("•••");
    click("Registrar no portal do gestor");
    frame();
    click("codigo-registro");
    type("corv-2026-0042");
    click("Registrar");
    post(EngineEvent::EnrollResult{"Registrado.", "agt-1", true});
    frame();
    ASSERT_FALSE(app->modal);

    struct Case {
        const char* entry;
        const char* field;
    };
    for (const auto& c : {Case{"Desvincular este computador…", "email-desvincular"},
                          Case{"Entrar no portal do gestor", "email-gestor"}}) {
        SCOPED_TRACE(c.entry);
        click("•••");
        press_and_release(widget(c.entry));
        // The first frame that shows the field: one where the window is measured marks it hidden.
        std::optional<app::ProbeWidget> first;
        // The probe is looked at before each new frame is drawn, so the frame drawn by the press
        // itself counts too. Calling frame() first could skip the very frame under test and hide a
        // field that moves.
        for (int i = 0; i < 3 && !first; ++i) {
            const app::ProbeWidget* drawn = probe.find(c.field);
            if (drawn != nullptr && !has_state(*drawn, "hidden")) {
                // Kept as a copy, so that the field's first place can still be compared with, and
                // clicked after, the next frame.
                first = *drawn;
            } else {
                frame();
            }
        }
        ASSERT_TRUE(first);
        frame();
        EXPECT_EQ(std::pair(first->x, first->y), std::pair(widget(c.field).x, widget(c.field).y));

        // The click goes to the first place seen, not to the current one. If the field had moved,
        // the text would land elsewhere and the e-mail below would not match.
        click_widget(*first);
        type("ana@acme.com");
        ASSERT_TRUE(app->modal);
        const std::string email = std::visit(
            [](const auto& d) {
                if constexpr (requires { d.email; }) return d.email;
                return std::string();
            },
            *app->modal);
        EXPECT_EQ(email, "ana@acme.com");
        click_widget(last_widget("Cancelar"));
        ASSERT_FALSE(app->modal);
    }
}

}  // namespace
}  // namespace corvane::testing
