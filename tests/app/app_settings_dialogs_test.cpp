// The Preferences, permanent-access and about dialogs, headless: their saves against the settings
// file and the autostart entry in private folders, and what they draw.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/dialogs/about_dialog.hpp"
#include "app/dialogs/preferences_dialog.hpp"
#include "app/dialogs/unattended_access_dialog.hpp"
#include "platform/folders.hpp"
#include "settings/password_records.hpp"
#include "support/file_text.hpp"
#include "support/service_process.hpp"
#include "ui_driver.hpp"

namespace corvane::testing {
namespace {

namespace d = app::dialog;
namespace P = app::preferences_text;
namespace U = app::unattended_text;
namespace fs = std::filesystem;

// Checks what the settings dialogs store and draw, in two ways: by calling the save functions
// directly on hand-filled dialog structs, and by clicking through headless frames as a user would.
// Results are read back from the settings file and the autostart entry rather than taken from the
// dialog alone. A test calls start() before it uses app, and draws a further frame after a click
// when it wants to see the changed dialog. XDG_CONFIG_HOME points into the test's temporary
// folder, so the autostart entry is written there too.
class AppSettingsTest : public UiTest {
protected:
    fs::path autostart_entry() const { return temp_.path() / "config" / "autostart" / "corvane.desktop"; }

    // The ASSERT macros return from this helper only. A failure marks the test as failed, but the
    // calling test still runs on.
    void store_close_password(std::string_view password) {
        auto record = make_password_record(password);
        ASSERT_TRUE(record);
        ASSERT_TRUE(update_settings([&](Settings& s) { set_exit_password(s, *record); }));
    }
    // Loads the file on each call instead of using app->settings, so the tests compare what was
    // really stored.
    static std::optional<PasswordRecord> close_record() { return exit_password_record(load_settings()); }

    // Opens the dialog; its window takes its place on the second frame.
    void open(app::ModalDialog dialog) {
        app->modal = std::move(dialog);
        frame();
        frame();
    }
    // No message reads as empty text, so a test that expects one fails on the comparison instead
    // of dereferencing an empty optional.
    std::string status_text() const { return app->status_message ? app->status_message->text : std::string(); }

    // temp_ belongs to a base class, so it is built before this member and destroyed after it.
    ScopedEnv config_home_{"XDG_CONFIG_HOME", temp_.path() / "config"};
};

// ---- Preferences ----

TEST_F(AppSettingsTest, EmptyFieldsKeepTheCloseRecordAndStillWriteStartOnLogin) {
    // Stored before start(), so that there is a record which an empty password field could wrongly
    // replace or drop.
    store_close_password("fechar");
    const auto before = close_record();
    start();
    d::Preferences prefs;
    prefs.start_on_login = true;
    ASSERT_TRUE(app::save_app_preferences(*app, prefs)) << prefs.error;
    EXPECT_EQ(close_record()->hash, before->hash);
    const Settings saved = load_settings();
    EXPECT_EQ(saved.at("startOnLogin"), true);
    EXPECT_EQ(app->settings, saved) << "the app's copy is the saved settings";
    EXPECT_EQ(status_text(), P::saved);
    const std::string entry = file_text(autostart_entry());
    // The quotes keep a path with spaces as one argument of Exec, and the newline in the searched
    // text shows that nothing follows the switch.
    EXPECT_NE(entry.find("Exec=\"" + running_executable()->string() + "\" --minimized\n"), std::string::npos) << entry;

    // Off removes the entry; off again, with nothing to remove, is no failure.
    prefs.start_on_login = false;
    ASSERT_TRUE(app::save_app_preferences(*app, prefs)) << prefs.error;
    EXPECT_FALSE(fs::exists(autostart_entry()));
    ASSERT_TRUE(app::save_app_preferences(*app, prefs)) << prefs.error;
    EXPECT_EQ(load_settings().at("startOnLogin"), false);
    EXPECT_EQ(close_record()->hash, before->hash);
}

TEST_F(AppSettingsTest, RemovingThePasswordIgnoresTheHiddenFields) {
    store_close_password("fechar");
    start();
    // The fields are password, confirmation, error, start at login, remove password. The two
    // passwords differ on purpose: if they were checked despite the removal, the save would fail
    // with the mismatch message.
    d::Preferences prefs{"uma", "outra", "", false, true};
    ASSERT_TRUE(app::save_app_preferences(*app, prefs)) << prefs.error;
    EXPECT_FALSE(close_needs_password(load_settings()));
}

// Characters, not bytes; a refused or mismatched password changes nothing, not even start at login.
TEST_F(AppSettingsTest, PasswordRulesAndAFailedSaveChangesNothing) {
    start();
    // Taken after start(), so that anything written while starting does not count as a change made
    // by a refused save.
    const std::string untouched = read_file();
    // The minimum is four characters. "çãé" has three characters but six bytes in UTF-8, so a
    // count of bytes would let it through.
    const struct {
        const char* password;
        const char* confirm;
        std::string_view error;
    } refused[] = {
        {"çãé", "çãé", P::too_short},
        {"abc", "abc", P::too_short},
        {"çãéõ", "çãéo", P::mismatch},
        {"ab", "abc", P::mismatch},  // the mismatch is told before the length
    };
    for (const auto& c : refused) {
        // Start at login is requested in each refused case, so writing the autostart entry before
        // checking the password would show up below.
        d::Preferences prefs{c.password, c.confirm, "", true, false};
        EXPECT_FALSE(app::save_app_preferences(*app, prefs)) << c.password;
        EXPECT_EQ(prefs.error, c.error) << c.password;
        EXPECT_FALSE(fs::exists(autostart_entry()));
        EXPECT_EQ(read_file(), untouched);
    }
    // A refusal is told in prefs.error inside the dialog; the status message is left for a save
    // that worked.
    EXPECT_FALSE(app->status_message);

    d::Preferences prefs{"çãéõ", "çãéõ", "", false, false};
    ASSERT_TRUE(app::save_app_preferences(*app, prefs)) << prefs.error;
    const auto record = close_record();
    ASSERT_TRUE(record);
    // The record holds a salt and a hash, not the text, so the password is checked by matching it
    // against both.
    EXPECT_TRUE(password_matches(record->salt, record->hash, "çãéõ"));
}

TEST_F(AppSettingsTest, AStartOnLoginFailureIsToldAndTheSettingsStayAsTheyWere) {
    start();
    const std::string untouched = read_file();
    // The temporary stream closes at the end of the statement, leaving a regular file where a
    // configuration folder is expected. Creating the autostart folder below it must then fail.
    std::ofstream(temp_.path() / "arquivo") << "não é uma pasta";
    ScopedEnv broken("XDG_CONFIG_HOME", temp_.path() / "arquivo");
    // The password is valid and new, so only the autostart step can fail. The unchanged file then
    // shows that the password was not stored either.
    d::Preferences prefs{"fechar", "fechar", "", true, false};
    EXPECT_FALSE(app::save_app_preferences(*app, prefs));
    // The part after the colon is the system's own text for ENOTDIR.
    EXPECT_EQ(prefs.error, "Não foi possível alterar a inicialização: Not a directory");
    EXPECT_EQ(read_file(), untouched);
}

TEST_F(AppSettingsTest, TheMenuOpensPreferencesFromTheSettingsCopyAndSavingClosesIt) {
    store_close_password("fechar");
    start();
    // Changed only in the app's copy, not in the file, so a ticked box proves that the dialog is
    // filled from the copy.
    app->settings["startOnLogin"] = true;
    frame();
    click("•••");
    click("Configurações do aplicativo");
    ASSERT_TRUE(app->modal);
    EXPECT_TRUE(std::get<d::Preferences>(*app->modal).start_on_login);
    frame();
    EXPECT_TRUE(shown("Iniciar com o Linux"));
    EXPECT_TRUE(has_state(widget("Iniciar com o Linux"), "checked"));
    EXPECT_TRUE(shown(std::string(P::close_explanation_set)));
    EXPECT_TRUE(shown(std::string(P::change_password)));

    // Removing hides the fields.
    click("Remover a senha de fechamento");
    frame();
    EXPECT_FALSE(shown("senha-fechamento-nova"));
    EXPECT_FALSE(shown(std::string(P::change_password)));

    click(std::string(P::save));
    EXPECT_FALSE(app->modal);
    EXPECT_FALSE(close_needs_password(load_settings()));
    // Nobody clicked the start box: its ticked state came from the copy and was saved along with
    // the removal.
    EXPECT_TRUE(fs::exists(autostart_entry()));
    EXPECT_EQ(status_text(), P::saved);

    // Without a password: no removal box, "Nova senha".
    open(app::preferences_dialog(*app));
    // The dialog is built again from app, so this also shows that the save took the password out
    // of what the app knows.
    EXPECT_FALSE(shown("Remover a senha de fechamento"));
    EXPECT_TRUE(shown(std::string(P::new_password)));
    EXPECT_TRUE(shown(std::string(P::close_explanation_unset)));
}

// ---- Permanent access ----

std::string chars(std::string_view one, int count) {
    // Appends a whole piece of text each time, since "ç" is two bytes and cannot be repeated as a
    // single char. The count is thus in characters: chars("ç", 11) is 22 bytes long.
    std::string out;
    for (int i = 0; i < count; ++i) out += one;
    return out;
}

TEST_F(AppSettingsTest, PermanentAccessLengthsInCharactersAndTheMismatchFirst) {
    start();
    const std::string length_message = "Use uma senha de gestor entre 12 e 128 caracteres.";
    // The limits are inclusive: 12 and 128 characters are saved, 11 and 129 refused. In the case
    // with the added "x" the password alone would pass, so only the comparison with the
    // confirmation can refuse it.
    const struct {
        std::string password;
        std::string confirm;
        std::string message;  // empty: saved
    } cases[] = {
        {chars("ç", 11), chars("ç", 11), length_message},  // 22 bytes, 11 characters
        {chars("a", 11), chars("a", 11), length_message},
        {"", "", length_message},
        {"curta", "outra", std::string(U::mismatch)},  // mismatch before length
        {chars("ç", 12), chars("ç", 12) + "x", std::string(U::mismatch)},
        {chars("ç", 129), chars("ç", 129), length_message},
        {chars("a", 129), chars("a", 129), length_message},
        {chars("ç", 12), chars("ç", 12), ""},
        {chars("ã", 128), chars("ã", 128), ""},  // 256 bytes
    };
    // Carries the hash from one saved case to the next. The two accepted cases come last, so the
    // second is compared with the record of the first.
    std::string stored_hash;
    for (const auto& c : cases) {
        const std::string before = read_file();
        d::UnattendedAccess dialog{c.password, c.confirm, ""};
        const bool saved = app::save_unattended_access(*app, dialog);
        EXPECT_EQ(saved, c.message.empty()) << c.password.size();
        if (!saved) {
            EXPECT_EQ(dialog.message, c.message) << c.password.size();
            EXPECT_EQ(read_file(), before);
            continue;
        }
        const auto record = unattended_password_record(load_settings());
        ASSERT_TRUE(record);
        EXPECT_TRUE(verify_unattended_password(c.password));
        EXPECT_NE(load_settings().at("unattended").at("hash"), stored_hash) << "a new record replaces the old";
        stored_hash = load_settings().at("unattended").at("hash").get<std::string>();
        EXPECT_EQ(status_text(), U::enabled);
    }
}

TEST_F(AppSettingsTest, PermanentAccessRecordIsWellFormedAndSwitchesOff) {
    start();
    const auto saved_at = std::chrono::system_clock::now();
    d::UnattendedAccess dialog{"senha-do-gestor-1", "senha-do-gestor-1", ""};
    ASSERT_TRUE(app::save_unattended_access(*app, dialog)) << dialog.message;
    const Json record = load_settings().at("unattended");
    EXPECT_EQ(record.at("enabled"), true);
    EXPECT_EQ(record.at("salt").get<std::string>().size(), 24u);
    EXPECT_EQ(record.at("hash").get<std::string>().size(), 88u);
    // The save's own second, or the next one when the clock ticked over meanwhile.
    const std::string changed = record.at("changedAt").get<std::string>();
    // Rounds down to whole seconds, because the stored text always ends in ".000Z". A save begun
    // at 100.7 s may therefore be stamped 100 or 101.
    const auto second = std::chrono::floor<std::chrono::seconds>(saved_at).time_since_epoch().count();
    std::vector<std::string> expected;
    for (const std::time_t t : {static_cast<std::time_t>(second), static_cast<std::time_t>(second + 1)}) {
        std::tm utc{};
        // UTC, to agree with the "Z" in the text; local time would fail in other time zones.
        // gmtime_r fills the caller's struct instead of a shared one.
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
        expected.emplace_back(text);
    }
    EXPECT_TRUE(changed == expected[0] || changed == expected[1]) << changed;

    // Built without being given the app, so the message has to come from the saved settings.
    EXPECT_EQ(app::unattended_access_dialog().message, U::state_enabled);
    ASSERT_TRUE(app::disable_unattended_access(*app, dialog));
    EXPECT_EQ(load_settings().count("unattended"), 0u);
    EXPECT_EQ(status_text(), U::disabled);
    EXPECT_EQ(app::unattended_access_dialog().message, U::state_disabled);
}

TEST_F(AppSettingsTest, SwitchingOffIsOfferedOnlyForAUsableRecord) {
    start();
    const auto usable = make_password_record("senha-do-gestor-1");
    ASSERT_TRUE(usable);
    // One usable record, then three that must not offer the button: switched off, a hash of 8
    // characters where a real one has 88, and plain text in place of the object.
    const struct {
        Json value;
        bool offered;
    } cases[] = {
        {Json::object({{"enabled", true}, {"salt", usable->salt}, {"hash", usable->hash}}), true},
        {Json::object({{"enabled", false}, {"salt", usable->salt}, {"hash", usable->hash}}), false},
        {Json::object({{"enabled", true}, {"salt", usable->salt}, {"hash", "c2hvcnQ="}}), false},
        {Json("ligado"), false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(update_settings([&](Settings& s) { s["unattended"] = c.value; }));
        // The dialog of the previous case is still open; it is dropped so that the menu builds a
        // new one from this case's record.
        app->modal.reset();
        frame();
        click("•••");
        click("Acesso permanente do gestor");
        frame();
        EXPECT_EQ(shown(std::string(U::disable)), c.offered) << c.value.dump();
        EXPECT_EQ(std::get<d::UnattendedAccess>(*app->modal).message, c.offered ? U::state_enabled : U::state_disabled);
    }

    // Through the buttons: "Desativar acesso" removes the whole member and closes.
    ASSERT_TRUE(update_settings([&](Settings& s) { s["unattended"] = cases[0].value; }));
    frame();
    click(std::string(U::disable));
    EXPECT_FALSE(app->modal);
    EXPECT_EQ(load_settings().count("unattended"), 0u);
}

TEST_F(AppSettingsTest, SavingThroughTheDialogKeepsItOpenWithTheMessageOnAFailure) {
    start();
    open(app::unattended_access_dialog());
    // The click gives the field the keyboard focus for type(). The confirmation stays empty, so
    // the short "curta" is reported as a mismatch and not by its length.
    click("senha-gestor-nova");
    type("curta");
    click(std::string(U::save));
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<d::UnattendedAccess>(*app->modal).message, U::mismatch);
    frame();
    EXPECT_TRUE(shown(std::string(U::mismatch)));
    click(std::string(U::cancel));
    EXPECT_FALSE(app->modal);
    EXPECT_EQ(load_settings().count("unattended"), 0u);
}

// ---- About ----

TEST_F(AppSettingsTest, AboutShowsFiveRowsTheSecondAndFourthStripedAndOpensTheSite) {
    TempDir bin;
    const char* old_path = std::getenv("PATH");
    // The private folder comes first, so its xdg-open is found before an installed one. The rest
    // of PATH stays because the script needs mv.
    ScopedEnv path("PATH", bin.path().string() + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin"));
    const fs::path opener = bin.path() / "xdg-open";
    // Writes its arguments one per line beside itself, under a temporary name that is then
    // renamed, so that "args" is complete as soon as it exists. The stream is closed by the end of
    // the statement; a script still open for writing could not be run.
    std::ofstream(opener) << "#!/bin/sh\nd=\"${0%/*}\"\nprintf '%s\\n' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args\"\n";
    fs::permissions(opener, fs::perms::owner_all);

    start();
    frame();
    click("•••");
    click("Sobre o Corvane");
    frame();
    EXPECT_TRUE(shown("SOBRE"));
    EXPECT_TRUE(shown("Corvane 0.4.8"));
    for (const char* text : {"Produto", "Corvane · Acesso remoto", "Versão", "Desenvolvido por", "Kestrova Zirizodavi",
                             "Suporte", "Site"})
        EXPECT_TRUE(shown(text)) << text;
    for (int row = 1; row <= 5; ++row) {
        const std::string name = "sobre-linha-" + std::to_string(row);
        ASSERT_TRUE(shown(name)) << name;
        EXPECT_EQ(widget(name).fill.has_value(), row % 2 == 0) << name;
        EXPECT_GT(widget(name).height, 10) << name;
    }
    EXPECT_FALSE(shown("sobre-linha-6"));
    // An empty fill would also differ from white, so this relies on the loop above having found a
    // fill on row 2.
    EXPECT_NE(widget("sobre-linha-2").fill, 0xFFFFFFu);

    click(std::string(app::about_text::site_shown));
    // The opener runs as a process of its own, so its output is waited for, up to a minute.
    ASSERT_TRUE(eventually([&] { return fs::exists(bin.path() / "args"); }, std::chrono::minutes(1)));
    // The address must be the only argument; a second one would add a line.
    EXPECT_EQ(file_text(bin.path() / "args"), std::string(app::about_text::site_address) + "\n");
    EXPECT_TRUE(app->modal);

    click_widget(last_widget("Fechar"));
    EXPECT_FALSE(app->modal);
}

}  // namespace
}  // namespace corvane::testing
