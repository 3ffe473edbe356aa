// Closing the program in its window under Xvfb: with a desktop that has a tray and toasts (the test's
// own D-Bus bus), with a close password the manager portal checks (the local portal on loopback), and
// the native save dialog of a received file.

#include <gtest/gtest.h>

#include "app/program_fixture.hpp"
#include "portal_service_process.hpp"
#include "support/desktop_bus.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool running(const Program& program) {
    return ::kill(program.pid(), 0) == 0 && ::waitpid(program.pid(), nullptr, WNOHANG) == 0;
}

// The frames the probe noted, as (number, milliseconds of the monotonic clock).
std::vector<std::pair<long long, long long>> frame_times(const fs::path& probe) {
    std::vector<std::pair<long long, long long>> times;
    std::istringstream lines(read_file(probe.string() + ".frames"));
    for (std::pair<long long, long long> t; lines >> t.first >> t.second;) times.push_back(t);
    return times;
}

long long monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- With a tray host ----

// The program on a desktop with a tray and toasts (the test's own bus), once its icon is in the tray.
class TrayTest : public ProgramTest {
protected:
    void start_in_tray() {
        auto env = environment("tray");
        env["DBUS_SESSION_BUS_ADDRESS"] = desktop_.address();
        program_ = std::make_unique<Program>(std::vector<std::string>{CORVANE_PROGRAM}, env);
        window_ = first_frame(*program_, "tray");
        ASSERT_NE(window_, 0u);
        ASSERT_TRUE(in_time([&] { return !desktop_.items().empty(); })) << "the tray icon registers with the watcher";
        item_ = desktop_.items().front();
        // Asked on the watcher's connection: the program has had the watcher's answer when this returns.
        ASSERT_EQ(desktop_.menu_labels(item_), (std::vector<std::string>{"Abrir o Corvane", "Sair"}));
    }

    DesktopBus desktop_;
    std::unique_ptr<Program> program_;
    Window window_ = 0;
    TrayItem item_;
};

TEST_F(TrayTest, ClosingHidesTheWindowWithOneToastAndSairQuits) {
    ASSERT_NO_FATAL_FAILURE(start_in_tray());
    ask_to_close(screen_.display(), window_);
    ASSERT_TRUE(in_time([&] { return !screen_.viewable(window_); })) << "closing hides the window";
    EXPECT_TRUE(running(*program_)) << "and the program keeps running";
    ASSERT_TRUE(in_time([&] { return desktop_.notifications().size() == 1; }));
    const auto toast = desktop_.notifications().front();
    EXPECT_EQ(toast.application, "Corvane");
    EXPECT_EQ(toast.summary, "Corvane continua na bandeja");
    EXPECT_EQ(toast.body,
              "O computador segue disponível para receber suporte. Use o ícone na bandeja para abrir ou sair.");

    // Brought back from the tray and closed again: hidden again, without a second toast.
    ASSERT_TRUE(desktop_.click_menu_item(item_, "Abrir o Corvane"));
    ASSERT_TRUE(in_time([&] { return screen_.viewable(window_); })) << "\"Abrir o Corvane\" shows the window";
    ask_to_close(screen_.display(), window_);
    ASSERT_TRUE(in_time([&] { return !screen_.viewable(window_); }));
    EXPECT_TRUE(running(*program_));

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(desktop_.click_menu_item(item_, "Sair"));
    EXPECT_EQ(program_->end_code(), std::optional<int>(0));
    figure("\"Sair\" in the tray: exit after " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()) +
           " ms");
    EXPECT_EQ(desktop_.notifications().size(), 1u) << "the tray toast comes once per run";
}

// The tray host goes away while the program runs: its icon can no longer be seen, so closing ends the
// program instead of hiding the window for good.
TEST_F(TrayTest, WhenTheTrayHostGoesAwayClosingEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start_in_tray());
    desktop_.stop_tray();
    ASSERT_FALSE(desktop_.menu_labels(item_).empty()) << "the program has seen the watcher go";
    ask_to_close(screen_.display(), window_);
    EXPECT_EQ(program_->end_code(), std::optional<int>(0));
}

// ---- The close password of an enrolled computer, checked by the manager portal ----

class PortalClosePasswordTest : public ProgramTest {
protected:
    // A company whose computers need the close password, checked by the portal.
    static fs::path fixture(const fs::path& folder) {
        const fs::path file = folder / "portal.json";
        std::ofstream(file) << R"({"companies": [{"name": "Empresa Exemplo", "closeRequired": true,
                                  "closePassword": "fechar123", "managers": [], "groups": [], "devices": []}]})";
        return file;
    }

    PortalServiceProcess portal_{{"--fixture", fixture(dir_.path()).string()}};
};

TEST_F(PortalClosePasswordTest, ThePortalDecidesAndFramesKeepComingWhileItIsAsked) {
    const std::string device = Uuid::random().to_string();
    auto env = environment("portal");
    env["CORVNE_PORTAL_URL"] = portal_.base_url();
    fs::create_directories(fs::path(env.at("APPDATA")) / "Corvane");
    // The local services' agent token for this device; no close password of its own.
    std::ofstream(fs::path(env.at("APPDATA")) / "Corvane" / "settings.json")
        << Json{{"deviceId", device}, {"portalAgentToken", "agt-" + device}}.dump();
    portal_.script("/device/close-verify",
                   Json::array({Json{{"status", 401}, {"json", {{"error", "Senha incorreta."}}}},
                                Json{{"stall", "headers"}}, Json{{"status", 200}, {"json", Json::object()}}}));

    Program program({CORVANE_PROGRAM}, env);
    const Window window = first_frame(program, "portal");
    ASSERT_NE(window, 0u);
    const fs::path probe = dir_.path() / "portal" / "probe.json";
    // The portal's policy has arrived once the menu shows the computer enrolled.
    const auto menu = probe_rect(probe, "•••");
    ASSERT_TRUE(menu);
    click_at(window, *menu);
    ASSERT_TRUE(probe_rect(probe, "Registrado em Empresa Exemplo ✓")) << read_file(probe);
    click_at(window, {10, 680, 10, 10});  // the page's margin, away from the menu: it closes
    ASSERT_TRUE(in_time([&] { return !probe_has(probe, "Registrado em Empresa Exemplo ✓"); }));

    ask_to_close(screen_.display(), window);
    const auto field = probe_rect(probe, "senha-de-fechamento");
    ASSERT_TRUE(field) << "no local password, but the policy asks for one";
    click_at(window, *field);

    // 401: refused.
    ASSERT_EQ(std::system("xdotool type --delay 20 errada && xdotool key Return"), 0);
    ASSERT_TRUE(probe_rect(probe, "Senha incorreta.")) << read_file(probe);
    const auto requests = portal_.requests();
    const auto asked = std::find_if(requests.begin(), requests.end(),
                                    [](const Json& r) { return r.value("path", "") == "/device/close-verify"; });
    ASSERT_NE(asked, requests.end());
    EXPECT_EQ(asked->value("method", ""), "POST");
    EXPECT_EQ(recorded_header(*asked, "Authorization"), std::optional<std::string>("Bearer agt-" + device));
    EXPECT_EQ(Json::parse(asked->value("body", ""), nullptr, false), (Json{{"password", "errada"}}));
    EXPECT_TRUE(running(program));

    // A reply that never comes: a waiting text, the confirm button off, frames still drawn, then refused.
    ASSERT_TRUE(in_time([&] { return has_state(probe_widget(probe, "senha-de-fechamento"), "active"); }));
    const long long typed = monotonic_ms();
    ASSERT_EQ(std::system("xdotool type --delay 20 lenta && xdotool key Return"), 0);
    ASSERT_TRUE(probe_rect(probe, "Conferindo a senha com o portal do gestor…")) << read_file(probe);
    EXPECT_TRUE(has_state(probe_widget(probe, "Fechar aplicativo"), "disabled")) << read_file(probe);
    const auto waiting = std::chrono::steady_clock::now();
    ASSERT_TRUE(in_time([&] {
        return !probe_has(probe, "Conferindo a senha com o portal do gestor…") && probe_has(probe, "Senha incorreta.");
    })) << read_file(probe);
    const long long refused = monotonic_ms();
    figure("stalled portal: refused after " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waiting).count()) +
           " ms");
    long long longest = 0, previous = -1, drawn = 0;
    for (const auto& [number, at] : frame_times(probe)) {
        if (at < typed || at > refused) continue;
        if (previous >= 0) longest = std::max(longest, at - previous);
        previous = at;
        ++drawn;
    }
    figure("while the portal was asked: " + std::to_string(drawn) + " frames in " + std::to_string(refused - typed) +
           " ms, longest gap " + std::to_string(longest) + " ms");
    // A frame waiting for the portal would leave one gap of the whole time limit (15 s).
    EXPECT_GE(drawn, 10);
    EXPECT_LT(longest, 7500);
    EXPECT_TRUE(running(program));

    // 200: allowed, the program ends.
    ASSERT_TRUE(in_time([&] { return has_state(probe_widget(probe, "senha-de-fechamento"), "active"); }));
    ASSERT_EQ(std::system("xdotool type --delay 20 certa && xdotool key Return"), 0);
    EXPECT_EQ(program.end_code(), std::optional<int>(0)) << read_file(probe);
}

// ---- The native save dialog ----

// The top-level window titled `title`, once it is mapped.
Window wait_top_level(const Screen& screen, const std::string& title) {
    Window found = 0;
    in_time([&] {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XSync(screen.display(), False);
        if (!XQueryTree(screen.display(), DefaultRootWindow(screen.display()), &root, &parent, &children, &count))
            return false;
        for (unsigned int i = 0; i < count; ++i)
            if (screen.utf8_property(children[i], "_NET_WM_NAME") == title && screen.viewable(children[i]))
                found = children[i];
        if (children != nullptr) XFree(children);
        return found != 0;
    });
    return found;
}

// The scripted program in a host session whose peer offers a file, with the native save dialog
// opened from "Escolher local…".
class SaveDialogTest : public ProgramTest {
protected:
    void open_save_dialog() {
        const fs::path root = dir_.path() / "save";
        auto env = environment("save");
        const fs::path events = root / "events";
        commands_ = root / "commands";
        const std::string session = "7d1c4a52-0b8e-4d7e-9a51-3c2f9e8b6a10";
        std::ofstream(events) << R"({"event":"SessionStarted","sessionCode":"482915730","peerName":"Balcão",)"
                              << R"("verificationCode":"123456","sessionId":")" << session
                              << R"(","role":"Host","unattended":false,)"
                              << R"("permissions":{"control":true,"audio":false,"clipboard":true,"files":true}})" << "\n"
                              << R"({"event":"Session","sessionId":")" << session
                              << R"(","session":{"kind":"FileOffered","id":")" << transfer_
                              << R"(","name":"relatorio.pdf","size":48213}})" << "\n";
        env["CORVANE_SCRIPT_EVENTS"] = events.string();
        env["CORVANE_SCRIPT_COMMANDS"] = commands_.string();
        env["CORVANE_SCRIPT_NATIVE_SAVE_DIALOG"] = "1";
        // GTK's dialogs with a header bar, as on GNOME: "Cancelar" comes first at the dialog's top left,
        // on screen whatever the dialog's size. In the classic layout the buttons sit at the bottom of a
        // dialog taller than this 800-pixel screen, partly below its edge.
        fs::create_directories(fs::path(env.at("XDG_CONFIG_HOME")) / "gtk-3.0");
        std::ofstream(fs::path(env.at("XDG_CONFIG_HOME")) / "gtk-3.0" / "settings.ini")
            << "[Settings]\ngtk-dialogs-use-header=true\n";

        program_ = std::make_unique<Program>(std::vector<std::string>{CORVANE_SCRIPTED_PROGRAM}, env);
        const fs::path probe = env["CORVANE_UI_PROBE"];
        ASSERT_TRUE(in_time([&] { return fs::exists(probe); }));
        window_ = screen_.wait_window(program_->pid());
        ASSERT_NE(window_, 0u);
        const auto choose = probe_rect(probe, "Escolher local…");
        ASSERT_TRUE(choose) << read_file(probe);
        click_at(window_, *choose);

        dialog_ = wait_top_level(screen_, "Salvar arquivo recebido");
        ASSERT_NE(dialog_, 0u) << "the native save dialog opens";
        EXPECT_TRUE(in_time([&] { return logged(R"("command":"chooseSavePath")"); }));
        EXPECT_FALSE(logged(R"("command":"decideFile")")) << "nothing decided yet";
    }

    bool logged(const std::string& part) const { return read_file(commands_).find(part) != std::string::npos; }

    const std::string transfer_ = "4a1c9f0e-6d3b-4a57-9a0e-2f4f1c8d7b21";
    fs::path commands_;
    std::unique_ptr<Program> program_;
    Window window_ = 0;
    Window dialog_ = 0;
};

TEST_F(SaveDialogTest, CancelInTheSaveDialogRefusesTheFile) {
    ASSERT_NO_FATAL_FAILURE(open_save_dialog());
    // Where GTK 3.24 puts it with the fonts the install script brings (91 × 46 at 10, 4).
    click_at(dialog_, {10, 4, 91, 46});
    EXPECT_TRUE(in_time([&] { return !screen_.viewable(dialog_); })) << "the dialog closes";
    ASSERT_TRUE(in_time([&] { return logged(R"("command":"decideFile")"); })) << read_file(commands_);
    // The one decision: this transfer, without a path.
    std::istringstream lines(read_file(commands_));
    for (std::string line; std::getline(lines, line);) {
        const Json command = Json::parse(line, nullptr, false);
        if (command.value("command", "") != "decideFile") continue;
        EXPECT_EQ(command.value("id", ""), transfer_);
        EXPECT_FALSE(command.contains("path")) << line;
    }
}

// Closing the window (no tray) while the save dialog is open ends the program, dialog and all: no
// process without a window keeps the single-instance lock.
TEST_F(SaveDialogTest, ClosingTheWindowWithTheSaveDialogOpenEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(open_save_dialog());
    ask_to_close(screen_.display(), window_);
    EXPECT_EQ(program_->end_code(), std::optional<int>(0)) << "the program ends";
    EXPECT_FALSE(screen_.viewable(dialog_));
}

}  // namespace
}  // namespace corvane::testing
