// The accessed devices: their models, ages, and what removal, rename and the view switch write.

#include <gtest/gtest.h>

#include "app/home/accessed_devices.hpp"
#include "app/kit/colors.hpp"
#include "app/saved_devices.hpp"
#include "../ui_driver.hpp"

namespace corvane::testing {
namespace {

using app::DeviceCardModel;
using app::RecentDeviceSources;

// Checks the list of devices accessed before: the text for their age, the models made from saved
// sessions, presence and fleet, and the actions that change the list. The model tests call the
// functions directly with a fixed clock, so ages can be written out exactly. The saved-device
// tests write sessions to the settings, start the app, act, and then compare the app's copy with
// what is read back from the settings. The UI tests do the same through drawn buttons.
constexpr std::int64_t now_ms = 1'800'000'000'000;
// One second in milliseconds, the unit of now_ms and of the last use.
constexpr std::int64_t s = 1000;

TEST(AccessAge, Boundaries) {
    struct Case {
        std::int64_t now;
        // The clock is signed and the last use unsigned. A plain subtraction in unsigned numbers
        // would wrap to a huge age for a last use in the future, which has to read "agora"
        // instead.
        std::uint64_t last_used;
        std::string_view text;
    };
    // Ages are cut down, not rounded: 59 * 60 + 59 = 3599 s is 59 whole minutes, and 23 h 59 min
    // stays "há 23 h". Anything under 120 s is "agora", so "há 1 min" does not occur.
    const Case cases[] = {
        {now_ms, now_ms - 119 * s, "agora"},
        {now_ms, now_ms - 120 * s, "há 2 min"},
        {now_ms, now_ms - (59 * 60 + 59) * s, "há 59 min"},
        {now_ms, now_ms - 3600 * s, "há 1 h"},
        {now_ms, now_ms - (23 * 3600 + 59 * 60) * s, "há 23 h"},
        {now_ms, now_ms - 24 * 3600 * s, "há 1 dias"},
        {now_ms, now_ms - 50 * 24 * 3600 * s, "há 50 dias"},
        {now_ms, now_ms + 3600 * s, "agora"},  // a last use in the future
        {-5, 1, "agora"},                      // a clock before the epoch
    };
    for (const auto& c : cases) EXPECT_EQ(app::access_age_text(c.now, c.last_used), c.text) << c.last_used;
}

// Gives the model tests two fleet devices and two presence entries. The fleet is left out of the
// sources here, as when signed out; a test that needs it sets the pointer. The sources point at
// the fixture's own members, so they must not outlive it.
class RecentModels : public ::testing::Test {
protected:
    RecentModels() {
        Device in_group;
        in_group.device_id = "uuid-a";
        in_group.name = "Portal A";
        // No saved session in these tests has this code, so the device can be matched by its ID
        // alone.
        in_group.code = "999999999";
        in_group.group_name = "Financeiro";
        Device by_code;
        by_code.device_id = "uuid-b";
        by_code.name = "Portal B";
        by_code.code = "222222222";
        fleet.devices = {in_group, by_code};
        // The second value is the name the service reports, used when the session has none of its
        // own; the third makes the device online or offline.
        presence["111111111"] = app::PresenceEntry{std::nullopt, "Nome do serviço", true, true};
        presence["222222222"] = app::PresenceEntry{std::nullopt, std::nullopt, false, true};
        sources.presence = &presence;
        sources.now_ms = now_ms;
    }
    Fleet fleet;
    std::map<std::string, app::PresenceEntry> presence;
    RecentDeviceSources sources;
};

TEST_F(RecentModels, NamesStatusAndDetail) {
    struct Case {
        SavedSession session;
        std::string_view name, status, detail;
        std::uint32_t colour;
        bool online;
    };
    // The saved name goes before the service's name, and "Dispositivo remoto" stands in when both
    // are missing. A last use of 0 means no age text, whereas 300 s gives "há 5 min". The code
    // 333333333 has no presence entry, so its state is still being checked: amber, and not online.
    const Case cases[] = {
        {{"111111111", std::nullopt, "Recepção", static_cast<std::uint64_t>(now_ms - 300 * s)}, "Recepção", "Online",
         "acessado há 5 min", app::colors::green, true},
        {{"111111111", std::nullopt, "", 0}, "Nome do serviço", "Online", "", app::colors::green, true},
        {{"222222222", std::nullopt, "", 0}, "Dispositivo remoto", "Offline", "", app::colors::muted, false},
        {{"333333333", std::nullopt, "", 0}, "Dispositivo remoto", "Verificando…", "", app::colors::amber, false},
    };
    for (const auto& c : cases) {
        const DeviceCardModel m = app::recent_device_model(c.session, sources);
        EXPECT_EQ(m.code, c.session.code);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.detail, c.detail);
        EXPECT_EQ(m.colour, c.colour);
        EXPECT_EQ(m.online, c.online);
        // The saved name is passed on as stored, even when empty, while the displayed name has
        // already fallen back to another source.
        EXPECT_EQ(m.saved_name, c.session.name);
        EXPECT_TRUE(m.has_code);
    }
}

TEST_F(RecentModels, GroupAndCompanyOnlyOnAFleetMatch) {
    sources.fleet = &fleet;
    sources.manager_company = "Acme";
    // The first session has a code no device has and matches by ID; the second has no ID and
    // matches by code; the third matches by neither, so it gets no company even though a manager
    // is signed in.
    const SavedSession by_id{"555555555", "uuid-a", "X", 0};
    const SavedSession by_code{"222222222", std::nullopt, "Y", 0};
    const SavedSession none{"444444444", "uuid-z", "Z", 0};

    auto m = app::recent_device_model(by_id, sources);
    EXPECT_EQ(m.group, "Financeiro");
    EXPECT_EQ(m.company, "Acme");
    m = app::recent_device_model(by_code, sources);
    EXPECT_FALSE(m.group);  // the matching device has no group
    EXPECT_EQ(m.company, "Acme");
    m = app::recent_device_model(none, sources);
    EXPECT_FALSE(m.group);
    EXPECT_FALSE(m.company);

    // Signed out: no fleet, no company.
    sources.fleet = nullptr;
    sources.manager_company = "";
    m = app::recent_device_model(by_id, sources);
    EXPECT_FALSE(m.group);
    EXPECT_FALSE(m.company);
}

TEST_F(RecentModels, TheSearchDropsModels) {
    const std::vector<SavedSession> sessions = {{"111111111", std::nullopt, "Recepção", 0},
                                                {"222222222", std::nullopt, "Caixa", 0}};
    EXPECT_EQ(app::recent_device_models(sessions, sources, "").size(), 2u);
    // "2222" is part of the second session's code and of no name, so the code is searched as well
    // as the name.
    const auto found = app::recent_device_models(sessions, sources, "2222");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Caixa");
}

class SavedDevicesTest : public AppTest {
protected:
    // Has to run before start() for the app to come up with these sessions. The assertion ends
    // just this helper, so a failed write is reported but the calling test goes on.
    void save(std::vector<SavedSession> sessions) {
        ASSERT_TRUE(update_settings([&](Settings& st) { write_saved_sessions(st, sessions); }));
    }
    // Joins code and name, as in "222222222:B", so that one comparison covers the content and the
    // order of the list.
    static std::vector<std::string> names(const std::vector<SavedSession>& sessions) {
        std::vector<std::string> out;
        for (const auto& x : sessions) out.push_back(x.code + ":" + x.name);
        return out;
    }
};

TEST_F(SavedDevicesTest, RemovalRewritesTheSettings) {
    // Two entries share a code, because removal works by code: both must go and only B may stay.
    save({{"111111111", std::nullopt, "A", 1}, {"222222222", std::nullopt, "B", 2}, {"111111111", std::nullopt, "C", 3}});
    start();
    // Asking only marks the code as pending; the list and the settings change on the confirmation.
    app::apply_recent_device_action(*app, app::device_action::AskRemove{"111111111"});
    EXPECT_EQ(app->pending_removal, "111111111");
    app::apply_recent_device_action(*app, app::device_action::ConfirmRemove{"111111111"});
    EXPECT_FALSE(app->pending_removal);
    EXPECT_EQ(names(app->saved_sessions), std::vector<std::string>{"222222222:B"});
    // Read back from the settings, since the app's own list alone would not show that the removal
    // was stored.
    EXPECT_EQ(names(read_saved_sessions(load_settings())), std::vector<std::string>{"222222222:B"});
}

TEST_F(SavedDevicesTest, RenameTrimsCutsAndRenamesEveryEntryWithTheCode) {
    save({{"111111111", "uuid-1", "A", 1}, {"222222222", std::nullopt, "B", 2}, {"111111111", std::nullopt, "C", 3}});
    start();
    struct Case {
        std::string typed;
        std::string saved;
    };
    const std::string eighty(80, 'x');
    // The limit counts characters, not bytes. This name has 79 + 2 = 81 characters in 83 bytes;
    // the cut leaves 79 y's and one "é", which is 80 characters in 81 bytes. A cut at 80 bytes
    // would split the "é" in half.
    const std::string long_accented = std::string(79, 'y') + "éé";
    const Case cases[] = {
        {"  Sala 3  ", "Sala 3"},
        {" \t ", ""},
        {eighty + "z", eighty},
        {long_accented, std::string(79, 'y') + "é"},
    };
    for (const auto& c : cases) {
        app::save_device_rename(*app, "111111111", c.typed);
        const auto stored = read_saved_sessions(load_settings());
        // Both entries with the code get the new name and the one between them is left alone. Each
        // case starts from the names the case before has stored.
        EXPECT_EQ(names(stored), (std::vector<std::string>{"111111111:" + c.saved, "222222222:B", "111111111:" + c.saved}));
        // A rename must leave the ID and the time of last use as they were, or the entry would
        // lose its fleet match or its age.
        EXPECT_EQ(stored[0].device_id, "uuid-1");
        EXPECT_EQ(stored[0].last_used, 1u);
        EXPECT_EQ(app->saved_sessions, stored);
    }
}

TEST_F(SavedDevicesTest, TheViewSwitchWritesOnlyOnAChange) {
    start();
    ASSERT_EQ(app->device_view, app::DeviceView::Cards);
    app::set_device_view(*app, app::DeviceView::Cards);
    // Passes with no settings file at all as well as with a file that lacks the key; the file is
    // looked for first, so it is read only if it exists.
    EXPECT_FALSE(std::filesystem::exists(file()) && load_settings().contains("deviceView"));
    app::set_device_view(*app, app::DeviceView::List);
    EXPECT_EQ(load_settings().at("deviceView"), "list");
    // A change made elsewhere is not overwritten by a click on the view already shown.
    ASSERT_TRUE(update_settings([](Settings& st) { st["deviceView"] = std::string("other"); }));
    app::set_device_view(*app, app::DeviceView::List);
    // Had the click written again, this would read "list".
    EXPECT_EQ(load_settings().at("deviceView"), "other");
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

class AccessedDevicesUiTest : public UiTest {};

TEST_F(AccessedDevicesUiTest, CardsShowPresenceAndTheirButtonsAct) {
    // Written before start(), so that the app finds the session when it comes up.
    ASSERT_TRUE(update_settings([](Settings& st) {
        write_saved_sessions(st, std::vector<SavedSession>{{"111222333", std::nullopt, "Recepção", 0}});
    }));
    start();
    frame();
    EXPECT_TRUE(shown("Verificando…"));
    // Put straight into the app's map in place of an answer from the service; the next frame has
    // to pick it up.
    app->presence["111222333"] = app::PresenceEntry{std::nullopt, std::nullopt, true, true};
    frame();
    EXPECT_TRUE(shown("Online"));
    EXPECT_TRUE(shown("111 222 333"));

    click("Remover da lista");
    EXPECT_EQ(app->pending_removal, "111222333");
    EXPECT_TRUE(shown("Remover?"));
    click("Cancelar");
    EXPECT_FALSE(app->pending_removal);

    click_widget(last_widget("Conectar"));  // the card's, drawn after the connect card's
    ASSERT_TRUE(app->modal);
    EXPECT_EQ(std::get<app::dialog::AccessCode>(*app->modal).device_id, "111222333");
    EXPECT_EQ(app->id_field_text, "111222333");
}

// Two entries with one code each keep buttons of their own, and the removal confirmation reads
// "Remover?", "Remover", "Cancelar" from the right edge of a table row and from the left of a card.
TEST_F(AccessedDevicesUiTest, EntriesWithOneCodeAndTheRemovalConfirmationInBothViews) {
    ASSERT_TRUE(update_settings([](Settings& st) {
        write_saved_sessions(st, std::vector<SavedSession>{{"111222333", std::nullopt, "Recepção", 0},
                                                           {"111222333", std::nullopt, "Caixa", 0}});
    }));
    start();
    frame();
    // List comes first because the app starts in Cards: that way each pass really switches the
    // view.
    const struct {
        app::DeviceView view;
        bool right_to_left;
    } cases[] = {{app::DeviceView::List, true}, {app::DeviceView::Cards, false}};
    for (const auto& c : cases) {
        app::set_device_view(*app, c.view);
        frame();
        click_widget(last_widget("Renomear"));
        ASSERT_TRUE(app->modal) << "the later entry's button fires";
        // The name tells the two entries apart, as their codes are equal; "Caixa" is the later
        // one.
        EXPECT_EQ(std::get<app::dialog::RenameDevice>(*app->modal).name, "Caixa");
        // Everything behind a dialog is disabled, so it is taken away and a frame drawn before the
        // next button is clicked.
        app->modal.reset();
        frame();

        click_widget(last_widget("Remover da lista"));
        ASSERT_EQ(app->pending_removal, "111222333");
        const float ask = last_widget("Remover?").x;
        const float remove = last_widget("Remover").x;
        const float cancel = last_widget("Cancelar").x;
        if (c.right_to_left) {
            EXPECT_GT(ask, remove);
            EXPECT_GT(remove, cancel);
        } else {
            EXPECT_LT(ask, remove);
            EXPECT_LT(remove, cancel);
        }
        // Cancelling clears the pending code, so the second view starts without a confirmation
        // left open.
        click_widget(last_widget("Cancelar"));
        EXPECT_FALSE(app->pending_removal);
    }
}

}  // namespace
}  // namespace corvane::testing
