// The manager portal in the window: the program under Xvfb and openbox against the local portal and
// the local signalling service on loopback, driven through its menu, dialogs and device lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/program_fixture.hpp"
#include "portal_service_process.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A code the local signalling service accepts on "device:enroll".
constexpr const char* enrolment_code = "corv-2026-0042";

constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t page_grey = 0xF3F6FA;
constexpr std::uint32_t brand_red = 0xEF2329;
constexpr std::uint32_t offline_connect = 0xD6787C;
constexpr std::uint32_t green = 0x12965A;

using Rect = std::array<double, 4>;

// Every widget `label` of the copy's last probe, in drawing order.
std::vector<Rect> probe_rects(const fs::path& probe, const std::string& label) {
    std::vector<Rect> found;
    const Json frame = Json::parse(read_file(probe), nullptr, false);
    if (!frame.is_object()) return found;
    for (const auto& w : frame.value("widgets", Json::array())) {
        if (w.value("label", "") != label || w.at("state").dump().find("hidden") != std::string::npos) continue;
        const auto& r = w.at("rect");
        found.push_back({r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()});
    }
    return found;
}

// The widget `label` of the device card whose name is at `name`: below the name, within the card's
// height, and left of where the next card of the row begins.
std::optional<Rect> in_card(const fs::path& probe, const Rect& name, const std::string& label) {
    for (const auto& r : probe_rects(probe, label)) {
        if (r[1] >= name[1] && r[1] < name[1] + 160 && r[0] >= name[0] - 70 && r[0] < name[0] + 190) return r;
    }
    return std::nullopt;
}

// The widget `label` of the table row whose name is at `name`: right of the name, on the same line.
std::optional<Rect> in_row(const fs::path& probe, const Rect& name, const std::string& label) {
    for (const auto& r : probe_rects(probe, label)) {
        if (std::abs(r[1] - name[1]) < 25 && r[0] > name[0] + 100) return r;
    }
    return std::nullopt;
}

class PortalWindowTest : public ProgramSessionTest {
protected:
    PortalWindowTest() : ProgramSessionTest({"--enrollment-code", enrolment_code}) {}

    fs::path probe() const { return dir_.path() / "app" / "probe.json"; }
    fs::path settings_file() const { return dir_.path() / "app" / "data" / "Corvane" / "settings.json"; }

    // The program pointed at the local portal; its window once the first frame is drawn.
    void start_app() {
        fs::remove(probe());
        auto env = environment("app");
        env["CORVNE_PORTAL_URL"] = portal_.base_url();
        env["CORVANE_ICE_ADDRESSES"] = "127.0.0.1";
        program_ = std::make_unique<Program>(std::vector<std::string>{CORVANE_PROGRAM}, env);
        window_ = first_frame(*program_, "app");
        ASSERT_NE(window_, 0u) << "no window";
    }
    void stop_app() {
        program_.reset();
        window_ = 0;
    }
    // The settings the program finds at its start.
    void write_settings(const Json& settings) {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << settings.dump();
    }

    void click(const std::string& label) {
        const auto rect = probe_rect(probe(), label);
        ASSERT_TRUE(rect) << "no \"" << label << "\" on screen:\n" << read_file(probe());
        click_at(window_, *rect);
    }
    void type(const std::string& text) {
        ASSERT_EQ(std::system(("xdotool type --delay 20 '" + text + "'").c_str()), 0);
    }
    // Whether widget `label` of the last probe lists `state`; none when it is not there.
    std::optional<bool> has_state(const std::string& label, const std::string& state) const {
        const Json widget = probe_widget(probe(), label);
        if (!widget.is_object()) return std::nullopt;
        return testing::has_state(widget, state);
    }
    // Types into the field once it has the keyboard (is being edited): keys that come before the click
    // has taken effect would go nowhere. "focused" would not do: a dialog gives its first field that
    // state when it appears, before any click.
    void fill(const std::string& field, const std::string& text) {
        click(field);
        ASSERT_TRUE(in_time([&] { return has_state(field, "active") == true; })) << read_file(probe());
        type(text);
    }
    // Clicks a button once it is enabled.
    void press(const std::string& button) {
        ASSERT_TRUE(in_time([&] { return has_state(button, "disabled") == false; }))
            << "\"" << button << "\" stays disabled:\n" << read_file(probe());
        click(button);
    }
    // Waits until `label` shows (true) or until it has gone (false).
    bool shows(const std::string& label) { return in_time([&] { return probe_has(probe(), label); }); }
    bool gone(const std::string& label) { return in_time([&] { return !probe_has(probe(), label); }); }
    // From the menu "•••".
    void menu(const std::string& entry) {
        click("•••");
        click(entry);
    }
    std::uint32_t pixel(double x, double y) const {
        return screen_.pixel(window_, static_cast<int>(x), static_cast<int>(y));
    }

    void sign_in() {
        menu("Entrar no portal do gestor");
        fill("email-gestor", "gestor@exemplo.com.br");
        fill("senha-gestor", "senha123");
        press("Entrar");
    }

    PortalServiceProcess portal_;
    Window window_ = 0;
};

TEST_F(PortalWindowTest, SignInShowsTheFleetARestartRestoresItAndSignOutReturnsHome) {
    start_app();
    sign_in();
    ASSERT_TRUE(shows("Sair da conta…")) << "the Fleet tab's header\n" << read_file(probe());
    // The portal's counters and one section per group with devices, then "Sem grupo".
    // (The last section, "Sem grupo", is below the window's edge in cards; the list shows it.)
    for (const char* label : {"Dispositivos", "Grupos", "Gestora Exemplo", "FINANCEIRO  ·  1", "SUPORTE  ·  1",
                              "Caixa 01", "Recepção"})
        EXPECT_TRUE(shows(label)) << label;
    EXPECT_TRUE(gone("Entrar com sua conta")) << "the sign-in dialog closed";
    for (const auto& [value, title] : {std::pair{"3", "Dispositivos"}, {"1", "Online"}, {"2", "Offline"}, {"2", "Grupos"}}) {
        // The value stands right above its title in the same card.
        const auto t = probe_rects(probe(), title);
        ASSERT_FALSE(t.empty()) << title;
        const auto v = probe_rects(probe(), value);
        EXPECT_TRUE(std::any_of(v.begin(), v.end(), [&](const Rect& r) {
            return r[0] == t.front()[0] && r[1] < t.front()[1] && r[1] > t.front()[1] - 40;
        })) << value << " above " << title;
    }

    // Cards: a white frame around the counter's title, the page grey outside it; each device in a card
    // 252 wide, its button red when online, paler when offline, and a green dot before "Online".
    const Rect devices_title = probe_rects(probe(), "Dispositivos").front();
    EXPECT_EQ(pixel(devices_title[0] - 8, devices_title[1] + devices_title[3] / 2), white);
    EXPECT_EQ(pixel(devices_title[0] - 24, devices_title[1] + devices_title[3] / 2), page_grey);
    const Rect caixa = *probe_rect(probe(), "Caixa 01");
    const Rect recepcao = *probe_rect(probe(), "Recepção");
    const auto online_connect = in_card(probe(), caixa, "Conectar");
    const auto offline_connect_button = in_card(probe(), recepcao, "Conectar");
    ASSERT_TRUE(online_connect && offline_connect_button) << read_file(probe());
    EXPECT_EQ(pixel((*online_connect)[0] + 4, (*online_connect)[1] + (*online_connect)[3] / 2), brand_red);
    EXPECT_EQ(pixel((*offline_connect_button)[0] + 4, (*offline_connect_button)[1] + (*offline_connect_button)[3] / 2),
              offline_connect);
    // One card in its section's row: past its right edge the page shows.
    const double card_left = (*online_connect)[0] - 14;
    const double card_middle = (*online_connect)[1] - 30;
    const Rect sign_out = *probe_rect(probe(), "Sair da conta…");
    const double three_quarters = card_left + 0.75 * (sign_out[0] + sign_out[2] - card_left);
    EXPECT_EQ(pixel(card_left + 240, card_middle), white);
    EXPECT_EQ(pixel(card_left + 258, card_middle), page_grey);
    EXPECT_EQ(pixel(three_quarters, card_middle), page_grey);
    const auto online = in_card(probe(), caixa, "Online");
    ASSERT_TRUE(online);
    EXPECT_EQ(pixel((*online)[0] - 12, (*online)[1] + (*online)[3] / 2), green);

    // The table: rows across the whole width, the status of every row in one column.
    click("Lista");
    ASSERT_TRUE(in_time([&] {
        const auto name = probe_rect(probe(), "Caixa 01");
        return name && in_row(probe(), *name, "Online");
    })) << read_file(probe());
    EXPECT_TRUE(shows("SEM GRUPO  ·  1"));
    const auto row_online = *in_row(probe(), *probe_rect(probe(), "Caixa 01"), "Online");
    const auto row_offline = *in_row(probe(), *probe_rect(probe(), "Recepção"), "Offline");
    EXPECT_EQ(row_online[0], row_offline[0]);
    const double row_middle = row_online[1] + row_online[3] / 2;
    EXPECT_EQ(pixel(card_left + 258, row_middle), white);
    EXPECT_EQ(pixel(three_quarters, row_middle), white) << "a row spans the width";

    // A new start with the stored token: signed in again, on the Fleet tab, without a dialog.
    stop_app();
    start_app();
    ASSERT_TRUE(shows("FINANCEIRO  ·  1")) << read_file(probe());
    EXPECT_FALSE(probe_has(probe(), "Entrar com sua conta"));

    // A search narrows the sections; "Conectar" of the one left goes to Home with the access-code dialog.
    fill("busca-parque", "caixa");
    ASSERT_TRUE(gone("SUPORTE  ·  1"));
    EXPECT_TRUE(probe_has(probe(), "FINANCEIRO  ·  1"));
    EXPECT_TRUE(probe_has(probe(), "Dispositivos")) << "the counters stay";
    const auto connect = in_row(probe(), *probe_rect(probe(), "Caixa 01"), "Conectar");
    ASSERT_TRUE(connect);
    click_at(window_, *connect);
    ASSERT_TRUE(shows("ID 123 456 789")) << read_file(probe());
    EXPECT_TRUE(probe_rect(probe(), "codigo-de-acesso"));
    click("Cancelar");
    ASSERT_TRUE(gone("ID 123 456 789"));
    EXPECT_FALSE(probe_has(probe(), "Sair da conta…")) << "on the Home tab";

    // Sign-out from the menu, confirmed with the manager's password.
    menu("Sair da conta de gestor…");
    fill("senha-saida", "senha123");
    press("Sair da conta");
    ASSERT_TRUE(shows("Você saiu da conta de gestor neste aplicativo.")) << read_file(probe());
    click("•••");
    EXPECT_TRUE(shows("Entrar no portal do gestor"));
    portal_.wait_request("/auth/logout");
    EXPECT_EQ(read_file(settings_file()).find("portalManagerToken"), std::string::npos);
}

TEST_F(PortalWindowTest, EnrolmentThroughTheHostTaskThenUnlink) {
    start_app();
    // Registered as a host first: the enrolment goes out on that connection.
    ASSERT_FALSE(probe_label_matching(probe(), "[0-9]{3} [0-9]{3} [0-9]{3}").empty());
    menu("Registrar no portal do gestor");
    fill("codigo-registro", enrolment_code);
    press("Registrar");
    ASSERT_TRUE(gone("codigo-registro")) << read_file(probe());
    click("•••");
    ASSERT_TRUE(shows("Registrado no portal do gestor ✓")) << read_file(probe());
    ASSERT_NE(read_file(settings_file()).find("portalAgentToken"), std::string::npos);

    // Unlinked at once, in the same run: the unlink dialog shows in the window the enrolment's left (the
    // portal's dialogs share one).
    click("Desvincular este computador…");
    fill("email-desvincular", "gestor@exemplo.com.br");
    fill("senha-desvincular", "senha123");
    press("Desvincular");
    ASSERT_TRUE(shows("Computador desvinculado do portal do gestor.")) << read_file(probe());
    // The portal took the token the service handed out ("agt-" and the device's UUID).
    portal_.wait_request("/device/unenroll");
    const auto requests = portal_.requests();
    const auto unenroll = std::find_if(requests.begin(), requests.end(),
                                       [](const Json& r) { return r.value("path", "") == "/device/unenroll"; });
    ASSERT_NE(unenroll, requests.end());
    const std::string device = Json::parse(read_file(settings_file())).value("deviceId", "");
    EXPECT_EQ(recorded_header(*unenroll, "Authorization"), std::optional<std::string>("Bearer agt-" + device));
    EXPECT_EQ(read_file(settings_file()).find("portalAgentToken"), std::string::npos);
    click("•••");
    EXPECT_TRUE(shows("Registrar no portal do gestor"));
}

TEST_F(PortalWindowTest, A404StatusAtStartUnlinks) {
    const std::string device = Uuid::random().to_string();
    write_settings({{"deviceId", device}, {"portalAgentToken", "agt-" + device}});
    portal_.script("/device/status", Json::array({{{"status", 404}, {"json", {{"error", "x"}}}}}));
    start_app();
    ASSERT_TRUE(shows("Este computador foi removido do portal do gestor.")) << read_file(probe());
    click("•••");
    EXPECT_TRUE(shows("Registrar no portal do gestor"));
    EXPECT_EQ(read_file(settings_file()).find("portalAgentToken"), std::string::npos);
}

// Closing the window (no tray here) while the portal holds the status request: the program ends at
// once, well before the request's own limit of 15 s, and its single-instance lock with it, so that a
// new start opens its window.
TEST_F(PortalWindowTest, ClosingWhileThePortalHoldsARequestEndsTheProgram) {
    const std::string device = Uuid::random().to_string();
    write_settings({{"deviceId", device}, {"portalAgentToken", "agt-" + device}});
    portal_.script("/device/status", Json::array({{{"hold", true}}}));
    start_app();
    portal_.wait_request("/device/status");

    const auto asked = std::chrono::steady_clock::now();
    ask_to_close(screen_.display(), window_);
    // Well below the request's limit of 15 s (the program's own bound is 1.5 s).
    EXPECT_EQ(program_->end_code(std::chrono::seconds(10)), std::optional<int>(0)) << "the program still runs";
    figure("closing with the status request held: exit after " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()) +
           " ms");
    stop_app();
    start_app();
    portal_.release();
}

TEST_F(PortalWindowTest, SavedDevicesTurnOnlineAndOfflineFromRealProbes) {
    auto& host = start_driver("Estação de teste", "127.0.0.2");
    const std::string code =
        host.wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }, driver_limit).value("code", "");
    ASSERT_EQ(code.size(), 9u);
    // The driver's device, and one nobody serves.
    write_settings({{"savedSessions", Json::array({{{"code", code}, {"deviceId", nullptr}, {"lastUsed", 0}, {"name", "Balcão"}},
                                                   {{"code", "111222333"}, {"deviceId", nullptr}, {"lastUsed", 0}, {"name", "Depósito"}}})}});
    start_app();
    ASSERT_TRUE(shows("Balcão")) << read_file(probe());
    const Rect balcao = *probe_rect(probe(), "Balcão");
    const Rect deposito = *probe_rect(probe(), "Depósito");
    EXPECT_TRUE(in_time([&] { return in_card(probe(), balcao, "Online").has_value(); })) << read_file(probe());
    EXPECT_TRUE(in_time([&] { return in_card(probe(), deposito, "Offline").has_value(); })) << read_file(probe());

    // The card's "Conectar" asks for the access code of its ID.
    const auto connect = in_card(probe(), balcao, "Conectar");
    ASSERT_TRUE(connect);
    click_at(window_, *connect);
    ASSERT_TRUE(shows("ID " + code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6))) << read_file(probe());
    EXPECT_TRUE(probe_rect(probe(), "codigo-de-acesso"));
    click("Cancelar");
    ASSERT_TRUE(gone("codigo-de-acesso"));

    // The driver gone, the next check finds it offline.
    driver_.reset();
    click("Atualizar status");
    EXPECT_TRUE(in_time([&] { return in_card(probe(), balcao, "Offline").has_value(); })) << read_file(probe());
}

}  // namespace
}  // namespace corvane::testing
