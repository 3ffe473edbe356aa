// The fleet screen: its sections and models, and "Conectar" handing the ID to the home screen.

#include <gtest/gtest.h>

#include "app/fleet/fleet_screen.hpp"
#include "app/kit/colors.hpp"
#include "../ui_driver.hpp"

namespace corvane::testing {
namespace {

// Checks how a fleet of devices and groups becomes sections of card models, and how the fleet
// screen draws them. The first tests hand a Fleet built with this helper straight to
// app::fleet_sections and compare headers or model fields. The screen tests start the app, post a
// restored manager and then a loaded fleet, draw a frame, and read the result from the probe's
// widgets or from the app's state. The last one counts section builds, so its steps depend on the
// frames and searches that came before.
Device device(std::string name, std::optional<std::string> code, std::optional<std::string> group_id,
              std::int64_t online = 1, std::optional<std::string> os = std::nullopt) {
    Device d;
    // The ID is built while the name is still whole; the next line moves it away.
    d.device_id = "id-" + name;
    d.name = std::move(name);
    d.code = std::move(code);
    d.group_id = std::move(group_id);
    d.online = online;
    d.os = std::move(os);
    return d;
}

std::vector<std::string> headers(const std::vector<app::FleetSection>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) out.push_back(s.header);
    return out;
}

TEST(FleetSections, Table) {
    Fleet fleet;
    // The groups carry 0 as their own count, yet the headers expect 2 and 1: the number in a
    // header is that of the devices listed under it. "Vazio" has no device and so gets no section.
    fleet.groups = {{"g1", "financeiro", 0}, {"g2", "Vazio", 0}, {"g3", "Recepção", 0}};
    fleet.devices = {device("Caixa 1", "111111111", "g1"), device("Caixa 2", "111111112", "g1", 0),
                     device("Balcão", "222222222", "g3"), device("Notebook", "333333333", std::nullopt),
                     device("Perdido", "444444444", "g-desconhecido")};
    struct Case {
        std::string_view search;
        std::vector<std::string> headers;
    };
    // A blank search counts as none, and letter case is ignored. "1111" is found in the codes
    // 111111111 and 111111112, so FINANCEIRO keeps both devices; "caixa 2" leaves one, and the
    // header's number falls to 1 with it.
    const Case cases[] = {
        {"", {"FINANCEIRO  ·  2", "RECEPÇÃO  ·  1", "SEM GRUPO  ·  1"}},
        {"   ", {"FINANCEIRO  ·  2", "RECEPÇÃO  ·  1", "SEM GRUPO  ·  1"}},
        {"caixa 2", {"FINANCEIRO  ·  1"}},
        {"1111", {"FINANCEIRO  ·  2"}},
        {"perdido", {}},  // its group is unknown: in no section
        {"recep", {"RECEPÇÃO  ·  1"}},  // the group name is searched
    };
    // Whole vectors are compared, so the order of the sections is checked too: groups first, "SEM
    // GRUPO" last.
    for (const auto& c : cases) EXPECT_EQ(headers(app::fleet_sections(fleet, "", c.search)), c.headers) << c.search;
}

TEST(FleetSections, WithoutGroupsOneSection) {
    Fleet fleet;
    fleet.devices = {device("A", "1", std::nullopt), device("B", "2", std::nullopt)};
    EXPECT_EQ(headers(app::fleet_sections(fleet, "", "")), std::vector<std::string>{"SEM GRUPO  ·  2"});
    EXPECT_TRUE(app::fleet_sections(Fleet{}, "", "").empty());
    // The text for an empty list depends on the trimmed search: two spaces still mean that the
    // account has no devices, while " x " means that the search found none.
    EXPECT_EQ(app::fleet_empty_text("  "), "Nenhum dispositivo registrado na sua conta.");
    EXPECT_EQ(app::fleet_empty_text(" x "), "Nenhum dispositivo encontrado para essa busca.");
}

TEST(FleetSections, Models) {
    Fleet fleet;
    fleet.groups = {{"g1", "financeiro", 0}};
    // The online values are 1, 2 and 0 on purpose: 2 must read as "Offline", so a test for nonzero
    // would be wrong.
    fleet.devices = {device("Caixa", "111111111", "g1", 1, "Windows 11"), device("Sem código", std::nullopt, "g1", 2),
                     device("Código vazio", "", std::nullopt, 0)};
    auto sections = app::fleet_sections(fleet, "Acme", "");
    ASSERT_EQ(sections.size(), 2u);
    const auto& online = sections[0].models[0];
    EXPECT_EQ(online.status, "Online");
    EXPECT_EQ(online.colour, app::colors::green);
    EXPECT_EQ(online.detail, "Windows 11");
    EXPECT_EQ(online.group, "financeiro");
    EXPECT_EQ(online.company, "Acme");
    EXPECT_FALSE(online.saved_name);
    EXPECT_TRUE(online.has_code && online.online);
    const auto& no_code = sections[0].models[1];
    EXPECT_EQ(no_code.status, "Offline");
    EXPECT_EQ(no_code.colour, app::colors::muted);
    EXPECT_FALSE(no_code.has_code);
    const auto& empty_code = sections[1].models[0];
    // An empty code still counts as a code; has_code is false just for the device whose code is
    // nullopt.
    EXPECT_TRUE(empty_code.has_code);
    EXPECT_FALSE(empty_code.group);
    EXPECT_EQ(empty_code.company, "Acme");

    // An empty company name gives a model without a company, not one with an empty text.
    sections = app::fleet_sections(fleet, "", "");
    EXPECT_FALSE(sections[0].models[0].company);
}

class FleetScreenTest : public UiTest {};

TEST_F(FleetScreenTest, LoadingThenCountersSectionsAndConnect) {
    start();
    post(PortalEvent::ManagerRestored{Manager{"Ana Lima", "Acme", "ana@acme.com"}, "tok", 0});
    frame();
    EXPECT_NE(probe.find("Carregando seu parque…"), nullptr);
    EXPECT_NE(probe.find("Ana Lima"), nullptr);

    Fleet fleet;
    // The counters do not fit the single device below, which shows that they are drawn from the
    // summary and not counted from the list.
    fleet.summary = Summary{12, 7, 5, 3, 1};
    fleet.groups = {{"g1", "financeiro", 0}};
    fleet.devices = {device("Caixa", "111222333", "g1")};
    post(PortalEvent::FleetLoaded{fleet, 0});
    frame();
    // One loop checks both ways: each text must be found except "ACME", which must be missing. The
    // company keeps its own spelling, unlike the group name, which the header puts in capitals.
    for (const char* text : {"12", "7", "5", "3", "FINANCEIRO  ·  1", "Caixa", "111 222 333", "ACME"})
        EXPECT_EQ(probe.find(text) == nullptr, std::string_view(text) == "ACME") << text;
    EXPECT_NE(probe.find("Acme"), nullptr);
    click("Conectar");
    EXPECT_EQ(app->tab, app::AppTab::Home);
    // The card shows the code as "111 222 333", but the field and the dialog get the bare digits.
    EXPECT_EQ(app->id_field_text, "111222333");
    ASSERT_TRUE(app->modal);
    ASSERT_TRUE(std::holds_alternative<app::dialog::AccessCode>(*app->modal));
    EXPECT_EQ(std::get<app::dialog::AccessCode>(*app->modal).device_id, "111222333");
}

// 2000 groups "Grupo 0" to "Grupo 1999" of ten devices each, "Estação 0" to "Estação 19999" in order.
Fleet large_fleet() {
    Fleet fleet;
    for (int g = 0; g < 2000; ++g) fleet.groups.push_back({"g" + std::to_string(g), "Grupo " + std::to_string(g), 10});
    for (int i = 0; i < 20000; ++i) {
        fleet.devices.push_back(device("Estação " + std::to_string(i), std::to_string(100000000 + i),
                                       "g" + std::to_string(i / 10)));
    }
    fleet.summary = Summary{20000, 20000, 0, 2000, 0};
    return fleet;
}

TEST_F(FleetScreenTest, ALargeFleetIsDrawnWhereInSightAndSectionedOncePerChange) {
    start();
    post(PortalEvent::ManagerRestored{Manager{"Ana Lima", "Acme", "ana@acme.com"}, "tok", 0});
    post(PortalEvent::FleetLoaded{large_fleet(), 0});
    frame();
    // Counts the drawn widgets whose label contains the text, so "  ·  " counts section headers
    // and "Estação " counts devices.
    const auto drawn = [&](std::string_view part) {
        std::size_t count = 0;
        for (const auto& w : probe.widgets()) count += w.label.find(part) != std::string::npos ? 1 : 0;
        return count;
    };
    for (const auto view : {app::DeviceView::Cards, app::DeviceView::List}) {
        app->device_view = view;
        frame();
        frame();
        EXPECT_TRUE(shown("GRUPO 0  ·  10"));
        EXPECT_TRUE(shown("Estação 0"));
        EXPECT_FALSE(shown("GRUPO 1999  ·  10"));
        // The limits are loose, as the exact number depends on the window's height; drawing all
        // 2000 headers or 20000 devices would still go far beyond them.
        EXPECT_LT(drawn("  ·  "), 10u) << "section headers drawn";
        EXPECT_LT(drawn("Estação "), 50u) << "devices drawn";
    }
    // Taken after both views have been drawn, so the later checks count only the builds that
    // follow.
    const std::size_t builds = app->fleet_sections.builds();
    frame();
    frame();
    EXPECT_EQ(app->fleet_sections.builds(), builds) << "nothing changed";

    // The search narrows the list to the last group's last device, which then is in sight.
    app->fleet_search_text = "estação 19999";
    frame();
    EXPECT_EQ(app->fleet_sections.builds(), builds + 1);
    EXPECT_TRUE(shown("GRUPO 1999  ·  1"));
    EXPECT_TRUE(shown("Estação 19999"));
    // The same search in a second frame must not build again.
    frame();
    EXPECT_EQ(app->fleet_sections.builds(), builds + 1);

    // The fleet has the same contents as before, yet it must be sectioned anew. The search stays
    // in force, so the last header still counts one device.
    post(PortalEvent::FleetLoaded{large_fleet(), 0});
    frame();
    EXPECT_EQ(app->fleet_sections.builds(), builds + 2) << "a new fleet";
    EXPECT_TRUE(shown("GRUPO 1999  ·  1"));
}

}  // namespace
}  // namespace corvane::testing
