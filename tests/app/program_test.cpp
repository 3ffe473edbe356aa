// The whole program in its window under a private Xvfb (with openbox where a window manager matters),
// against the local signalling service on loopback: what other programs see of its window, one copy
// per edition, and the run command of the README.

#include <gtest/gtest.h>

#include "app/program_fixture.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The normal edition is checked first and left running while the quick edition starts, so the last
// assertion shows that two editions can be open on one display at once. The titles, class, sizes
// and icon are read back from the X server, as another program would read them.
TEST_F(ProgramTest, TheWindowIsWhatOtherProgramsExpect) {
    auto normal = start("normal");
    const Window window = first_frame(*normal, "normal");
    ASSERT_NE(window, 0u) << "no window";
    EXPECT_EQ(screen_.utf8_property(window, "_NET_WM_NAME"), "Corvane 0.4.8");
    EXPECT_EQ(screen_.wm_class(window), std::make_pair(std::string("corvane"), std::string("corvane")));
    EXPECT_EQ(screen_.size(window), std::make_pair(1120, 740));
    EXPECT_EQ(screen_.min_size(window), std::make_pair(860, 580));

    // The icon in a few sizes, none of them the 1120-pixel original.
    const auto icon = screen_.cardinals(window, "_NET_WM_ICON");
    std::vector<long> sizes;
    // _NET_WM_ICON packs its images one after another: width, height, then width times height
    // pixels. A 16 by 16 image takes 2 + 256 = 258 entries, so the next header is at index 258.
    // The bound i + 1 < size keeps both header reads inside the data, and an empty property leaves
    // sizes empty, which fails the count below.
    for (std::size_t i = 0; i + 1 < icon.size(); i += 2 + static_cast<std::size_t>(icon[i] * icon[i + 1])) {
        EXPECT_EQ(icon[i], icon[i + 1]);
        sizes.push_back(icon[i]);
    }
    EXPECT_GE(sizes.size(), 3u);
    for (long size : sizes) EXPECT_LE(size, 256);
    // Each cardinal is a 32-bit value in the property, hence 4 bytes, although Xlib hands format
    // 32 data to the client as longs.
    figure("_NET_WM_ICON " + std::to_string(icon.size() * 4) + " bytes");

    // Registered with the service as a host, under this computer's name.
    EXPECT_TRUE(in_time([&] {
        // Registration happens in the background after the window shows, so the client list is
        // asked for again until an entry matches. An entry without the two fields falls back to
        // the defaults and is passed over.
        for (const auto& client : signal_.clients())
            if (client.value("host", false) && client.value("deviceName", "") == computer_name()) return true;
        return false;
    }));

    auto quick = start("quick", {"--quick"});
    const Window quick_window = first_frame(*quick, "quick");
    ASSERT_NE(quick_window, 0u) << "the quick edition must run beside the normal one";
    EXPECT_EQ(screen_.utf8_property(quick_window, "_NET_WM_NAME"), "Corvane · Suporte rápido");
    EXPECT_EQ(screen_.size(quick_window), std::make_pair(480, 640));
    EXPECT_EQ(screen_.min_size(quick_window), std::make_pair(420, 600));
    EXPECT_TRUE(screen_.viewable(window));
}

// Sets up the worst case for the first copy, covered by another window and then unmapped, and
// starts a second copy of the same edition. That one must exit with 0 while the first is mapped,
// activated and raised.
TEST_F(ProgramTest, ASecondCopyShowsTheFirstAndLeaves) {
    with_window_manager();
    auto first = start("first");
    const Window window = first_frame(*first, "first");
    ASSERT_NE(window, 0u);
    // Another window above it, then the first hidden as the tray would hide it.
    auto quick = start("quick", {"--quick"});
    const Window quick_window = first_frame(*quick, "quick");
    // Waiting until the quick window is active fixes the starting state. Otherwise the final check
    // that the first window is active could be met by it never having lost the focus.
    ASSERT_TRUE(in_time([&] { return screen_.active_window() == quick_window; }));
    XUnmapWindow(screen_.display(), window);
    // Xlib buffers requests, so the unmap may not reach the server until the flush.
    XFlush(screen_.display());
    // The window must be seen hidden before the second copy starts, or the later check for a
    // viewable window could pass on its state from before the unmap.
    ASSERT_TRUE(in_time([&] { return !screen_.viewable(window); }));

    // The same edition and user, another data folder: still the same copy.
    auto environment = this->environment("first");
    // Only the data folder differs from the first copy's environment, so a check for a running
    // copy that depended on that folder would miss it and fail here.
    environment["APPDATA"] = (dir_.path() / "other-data").string();
    Program second({CORVANE_PROGRAM}, environment);
    EXPECT_EQ(second.wait(), 0);
    figure("a second copy ended after " + std::to_string(second.ran_for().count()) + " ms");
    EXPECT_TRUE(in_time([&] { return screen_.viewable(window); }));
    EXPECT_TRUE(in_time([&] {
        const auto stack = screen_.stacking();
        // The stacking list is read as bottom to top, so its last entry is the uppermost window.
        // The empty check comes first because back() on an empty vector is undefined. Focus and
        // stacking are tested in one poll, so both must hold together.
        return screen_.active_window() == window && !stack.empty() && stack.back() == window;
    })) << "the first copy must be shown on top";
    // The two are the first copy and the quick edition. A third would mean that the second copy
    // had left a window of its own.
    EXPECT_EQ(screen_.corvane_windows().size(), 2u);
}

// The child's error output is piped so that its text can be checked. Exit code 1, the prefix and
// exactly one newline together rule out a crash, a silent exit and a message spread over several
// lines.
TEST_F(ProgramTest, WithoutADisplayItEndsWithOneErrorLine) {
    auto environment = this->environment("no-display");
    environment["DISPLAY"] = "";
    Program program({CORVANE_PROGRAM}, environment, ChildErrors::Piped);
    EXPECT_EQ(program.wait(), 1);
    const std::string text = program.errors();
    EXPECT_TRUE(text.starts_with("Error: ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Both starts use the name "copy", so the second run meets whatever the killed one left behind. If
// a stale lock were still honoured, the new process would leave as a second copy and no window
// would appear for its pid.
TEST_F(ProgramTest, ACopyKilledHardLeavesNoLockBehind) {
    auto first = start("copy");
    ASSERT_NE(screen_.wait_window(first->pid()), 0u);
    // A hard kill gives the program no chance to run its own cleanup, so the lock has to be one
    // that does not outlive the process.
    first->kill_hard();
    auto again = start("copy");
    EXPECT_NE(screen_.wait_window(again->pid()), 0u);
}

TEST_F(ProgramTest, StartedMinimisedTheWindowIsIconic) {
    // WM_STATE is set by the window manager, not by the program, so without one there would be no
    // iconic state to read.
    with_window_manager();
    auto program = start("minimized", {"--minimized"});
    const Window window = screen_.wait_window(program->pid());
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(in_time([&] { return screen_.wm_state(window) == IconicState; }));
}

TEST_F(ProgramTest, EventsWaitingBeforeTheFirstFrameAreInIt) {
    const fs::path root = dir_.path() / "scripted";
    auto environment = this->environment("scripted");
    const fs::path fifo = root / "events";
    const fs::path commands = root / "commands";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for both ends, the pipe holds the lines until the program reads them.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string lines =
        R"({"code":"482915730","event":"HostPresence"})"
        "\n"
        R"({"code":"K7M4QP","event":"AccessCodeChanged"})"
        "\n";
    ASSERT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    fs::create_directories(fs::path(environment["APPDATA"]) / "Corvane");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts. The saved session is what the Home tab probes, and its code 111222333 is
    // looked for again in the command log.
    std::ofstream(fs::path(environment["APPDATA"]) / "Corvane" / "settings.json")
        << R"({"savedSessions":[{"code":"111222333","deviceId":null,"name":"Balcão","lastUsed":1}]})";
    environment["CORVANE_SCRIPT_EVENTS"] = fifo.string();
    environment["CORVANE_SCRIPT_COMMANDS"] = commands.string();

    Program program({CORVANE_SCRIPTED_PROGRAM}, environment);
    const fs::path probe = environment["CORVANE_UI_PROBE"];
    ASSERT_TRUE(in_time([&] { return fs::exists(probe); }));
    const Json first = Json::parse(read_file(probe));
    // The frame number matters as much as the labels: finding them in a later frame would not show
    // that the waiting events were taken in before the first one was drawn.
    EXPECT_EQ(first.at("frame"), 1);
    std::vector<std::string> labels;
    for (const auto& widget : first.at("widgets")) labels.push_back(widget.at("label"));
    // The codes are sent without spaces and shown in groups of three: 482915730 becomes "482 915
    // 730" and K7M4QP becomes "K7M 4QP".
    EXPECT_NE(std::find(labels.begin(), labels.end(), "482 915 730"), labels.end()) << first.dump();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "K7M 4QP"), labels.end()) << first.dump();

    // A later line arrives too, and the Home tab's presence probe went out as a command line.
    const std::string notice = R"({"event":"Notice","level":"Info","text":"Olá ✓"})" "\n";
    ASSERT_EQ(::write(writer, notice.data(), notice.size()), static_cast<ssize_t>(notice.size()));
    EXPECT_TRUE(in_time([&] { return read_file(probe).find("Olá ✓") != std::string::npos; }));
    EXPECT_TRUE(in_time([&] {
        // The search is for exact text, so the order of the keys and the lack of spaces in the
        // command line count as well.
        return read_file(commands).find(R"({"code":"111222333","command":"probe"})") != std::string::npos;
    }));
    ::close(writer);
}

TEST_F(ProgramTest, TheRunCommandOpensTheWindowWithTheLocalService) {
    const fs::path demo = dir_.path() / "demo";
    auto environment = this->environment("run");
    environment.erase("CORVNE_SIGNAL_URL");
    environment.erase("APPDATA");
    environment.erase("XDG_RUNTIME_DIR");
    environment["CORVANE_DEMO_DIR"] = demo.string();
    // Port 0 leaves the choice to the system, which avoids clashes with services already running.
    // The test then cannot know the control port beforehand and reads it from the service's log.
    environment["CORVANE_DEMO_PORT"] = "0";
    environment["CORVANE_DEMO_PORTAL_PORT"] = "0";
    environment["CORVANE_DEMO_BUILT"] = CORVANE_BUILD_ROOT;
    // In a session of its own, so that the services and the window it starts end with it.
    const auto started = std::chrono::steady_clock::now();
    Program run({"/usr/bin/setsid", "/bin/bash", std::string(CORVANE_SOURCE_ROOT) + "/scripts/run.sh"}, environment);

    // The script starts the program, so its pid is unknown here. The window is found by title,
    // with 0 in place of the pid.
    const Window window = screen_.wait_window(0, "Corvane 0.4.8");
    ASSERT_NE(window, 0u);
    figure("the window showed " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()) +
           " ms after run.sh started");
    // The service run.sh started names its control port on its first line.
    const fs::path log = demo / "signal-service.log";
    std::uint16_t control_port = 0;
    ASSERT_TRUE(in_time([&] {
        // The log may be caught half written. With exceptions turned off, an incomplete first line
        // parses to a discarded value, which is not an object, so the poll tries again instead of
        // throwing.
        const Json ports = Json::parse(read_file(log).substr(0, read_file(log).find('\n')), nullptr, false);
        if (!ports.is_object() || !ports.contains("controlPort")) return false;
        control_port = ports.at("controlPort").get<std::uint16_t>();
        return true;
    }));
    ServiceControl control(control_port);
    EXPECT_TRUE(in_time([&] {
        const Json reply = control.request({{"cmd", "clients"}});
        for (const auto& client : reply.value("clients", Json::array()))
            if (client.value("host", false) && client.value("deviceName", "") == computer_name()) return true;
        return false;
    })) << "the window's host task must register with the service run.sh started";
    // APPDATA and XDG_RUNTIME_DIR were taken out of the environment, so these paths show that the
    // run command keeps its data and runtime folders under the demo directory.
    EXPECT_TRUE(fs::exists(demo / "host" / "Corvane" / "settings.json"));
    EXPECT_TRUE(fs::is_directory(demo / "host" / "runtime"));
}

// ---- The home screen, closing and the close password in the real program ----
TEST_F(ProgramTest, TheHomeScreenShowsTheServicesIdAndCopiesIt) {
    auto program = start("home");
    const Window window = first_frame(*program, "home");
    ASSERT_NE(window, 0u);
    std::string code;
    ASSERT_TRUE(eventually([&] {
        // Entries whose code is not yet nine characters long are skipped. The length also guards
        // the substr calls below, which would throw if the code were shorter than the offsets they
        // use.
        for (const auto& client : signal_.control({{"cmd", "clients"}}).value("clients", Json::array()))
            if (client.value("host", false) && client.value("code", "").size() == 9) code = client.at("code");
        return !code.empty();
    }));
    const fs::path probe = dir_.path() / "home" / "probe.json";
    // Groups the ID as the screen does, so 482915730 is looked up as "482 915 730".
    const std::string shown = code.substr(0, 3) + " " + code.substr(3, 3) + " " + code.substr(6);
    ASSERT_TRUE(probe_rect(probe, shown)) << "the host card shows the service's ID";
    const auto copy = probe_rect(probe, "Copiar ID");
    ASSERT_TRUE(copy);
    click_at(window, *copy);
    ASSERT_TRUE(probe_rect(probe, "Código de suporte copiado para a área de transferência."));
    std::string pasted;
    // Under X11 the clipboard's content is served by the program that owns the selection, so it
    // has to be read while the program is still running. xclip is run anew on each poll.
    EXPECT_TRUE(eventually([&] {
        std::FILE* pipe = ::popen("xclip -o -selection clipboard 2>/dev/null", "r");
        if (pipe == nullptr) return false;
        // Up to 63 bytes are read, well over the nine expected, so extra text on the clipboard
        // shows up and fails the exact comparison instead of being cut off.
        char buffer[64] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
        ::pclose(pipe);
        pasted.assign(buffer, n);
        return pasted == code;
    })) << pasted;
}

// A guest session of the scripted engine: its remote picture shows, and a click on the picture's
// centre reaches the session as a pointer at the middle, then the left button down and up; the wheel
// as a W3C wheel.
TEST_F(ProgramTest, AClickAndTheWheelOnTheRemotePictureReachTheSession) {
    const fs::path root = dir_.path() / "viewer";
    auto environment = this->environment("viewer");
    const fs::path events = root / "events";
    const fs::path commands = root / "commands";
    const fs::path picture = root / "quadro.ppm";
    {
        // The inner scope closes the stream, so the whole picture is on disk before the program is
        // pointed at it.
        std::ofstream ppm(picture, std::ios::binary);
        ppm << "P6\n160 90\n255\n";
        // Binary PPM stores three bytes per pixel, here 160 * 90 * 3 = 43200 in one plain colour.
        // The cast keeps the byte for 200 even where char is signed.
        for (int i = 0; i < 160 * 90; ++i) ppm << static_cast<char>(200) << static_cast<char>(30) << static_cast<char>(10);
    }
    const std::string id = "7d1c4a52-0b8e-4d7e-9a51-3c2f9e8b6a10";
    // The events are in the order the session needs: it starts, its control becomes active, then a
    // frame arrives. The same id in the first two ties the status to the session.
    std::ofstream(events) << R"({"event":"SessionStarted","sessionCode":"482915730","peerName":"Balcão",)"
                          << R"("verificationCode":"123456","sessionId":")" << id
                          << R"(","role":"Guest","unattended":false})" << "\n"
                          << R"({"event":"Session","sessionId":")" << id
                          << R"(","session":{"kind":"ControlStatus","label":"ATIVO","active":true,"available":true}})"
                          << "\n"
                          << R"({"frame":{"ppm":")" << picture.string() << R"("}})" << "\n";
    environment["CORVANE_SCRIPT_EVENTS"] = events.string();
    environment["CORVANE_SCRIPT_COMMANDS"] = commands.string();

    Program program({CORVANE_SCRIPTED_PROGRAM}, environment);
    const fs::path probe = environment["CORVANE_UI_PROBE"];
    ASSERT_TRUE(in_time([&] { return fs::exists(probe); }));
    const Window window = screen_.wait_window(program.pid());
    ASSERT_NE(window, 0u);
    const auto image = probe_rect(probe, "tela-remota");
    ASSERT_TRUE(image) << read_file(probe);
    // Elements 2 and 3 are the width and height. The ratio must stay near 160 / 90, about 1.78,
    // whatever the size of the window; a picture stretched to fill the space would miss it.
    EXPECT_NEAR((*image)[2] / (*image)[3], 160.0 / 90.0, 0.01) << "fitted, keeping the aspect";
    click_at(window, *image);
    EXPECT_TRUE(in_time([&] {
        const std::string log = read_file(commands);
        const auto pointer = log.find(R"("type":"pointer")");
        const auto down = log.find(R"("button":"left","down":true)");
        const auto up = log.find(R"("button":"left","down":false)");
        // npos is the largest value, so a missing later entry would pass the "<" comparisons; each
        // position is therefore checked first. The order then proves that the pointer moved before
        // the press, and that the press came before the release.
        return pointer != std::string::npos && down != std::string::npos && up != std::string::npos && pointer < down &&
               down < up;
    })) << read_file(commands);
    // Button 4, the wheel turned away from the user, scrolls the remote page up by one notch.
    ASSERT_EQ(std::system("xdotool click 4"), 0);
    // The wheel turns where the earlier click left the pointer, which is over the remote picture.
    // In the W3C convention a negative deltaY scrolls up.
    EXPECT_TRUE(in_time([&] { return read_file(commands).find(R"("deltaY":-100.0)") != std::string::npos; }))
        << read_file(commands);
}

// No tray host (no StatusNotifierWatcher, no system tray): closing must not hide the window for
// good, it ends the program.
TEST_F(ProgramTest, WithoutATrayHostClosingEndsTheProgram) {
    auto program = start("close");
    const Window window = first_frame(*program, "close");
    ASSERT_NE(window, 0u);
    const auto asked = std::chrono::steady_clock::now();
    ask_to_close(screen_.display(), window);
    // An exit code of 0 means that closing took the normal way out. A program that had merely
    // hidden its window would still be running.
    EXPECT_EQ(program->wait(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    figure("close without a tray host: exit after " + std::to_string(took.count()) + " ms");
}

// The password record is written to the settings before the start, then a wrong and a right
// password are typed into the dialog. The first must leave the program running and the second must
// end it with 0.
TEST_F(ProgramTest, AStoredClosePasswordIsAskedForBeforeClosing) {
    auto record = make_password_record("fechar1");
    ASSERT_TRUE(record);
    Settings settings;
    set_exit_password(settings, *record);
    // The name must be the same as the one given to start() below, so that the program reads the
    // settings file prepared here.
    const auto env = environment("senha");
    fs::create_directories(fs::path(env.at("APPDATA")) / "Corvane");
    std::ofstream(fs::path(env.at("APPDATA")) / "Corvane" / "settings.json") << Json(settings).dump();

    auto program = start("senha");
    const Window window = first_frame(*program, "senha");
    ASSERT_NE(window, 0u);
    const fs::path probe = dir_.path() / "senha" / "probe.json";
    ask_to_close(screen_.display(), window);
    const auto field = probe_rect(probe, "senha-de-fechamento");
    ASSERT_TRUE(field) << "the close password is asked for";
    click_at(window, *field);
    // The && sends Return only once the typing has worked, and system() gives 0 only if both
    // commands succeeded, so a failing xdotool is not mistaken for a refused password.
    ASSERT_EQ(std::system("xdotool type --delay 20 errada && xdotool key Return"), 0);
    EXPECT_TRUE(probe_rect(probe, "Senha incorreta.")) << read_file(probe);
    // Refused: the program keeps running with the dialog open.
    EXPECT_TRUE(screen_.viewable(window));
    EXPECT_TRUE(probe_rect(probe, "senha-de-fechamento"));

    // The field takes the keyboard back after the refusal: the right one typed at once, and Return.
    ASSERT_TRUE(in_time([&] { return has_state(probe_widget(probe, "senha-de-fechamento"), "active"); }))
        << read_file(probe);
    ASSERT_EQ(std::system("xdotool type --delay 20 fechar1 && xdotool key Return"), 0);
    EXPECT_EQ(program->end_code(), std::optional<int>(0)) << read_file(probe);
}

// ---- Sessions between the program and an engine driver (ICE on loopback, in the private namespace) ----
TEST_F(ProgramSessionTest, ADriverJoinsWithTheIdAndCodeShownAndIsAllowed) {
    const auto asked = std::chrono::steady_clock::now();
    const Window window = start_program("host", "127.0.0.2");
    ASSERT_NE(window, 0u);
    const fs::path probe = dir_.path() / "host" / "probe.json";
    const std::string id = probe_label_matching(probe, R"(\d{3} \d{3} \d{3})");
    ASSERT_FALSE(id.empty()) << read_file(probe);
    bool registered = false;
    // The ID read from the screen has to belong to a host entry at the service; spaces are removed
    // because the service stores the code without them.
    for (const auto& client : signal_.clients())
        registered |= client.value("host", false) && client.value("code", "") == without_spaces(id);
    EXPECT_TRUE(registered) << "the home screen shows the service's ID";
    const std::string code = probe_label_matching(probe, R"([A-Z0-9]{3} [A-Z0-9]{3})");
    ASSERT_FALSE(code.empty()) << read_file(probe);

    auto& guest = start_driver("Suporte", "127.0.0.1");
    guest.send({{"command", "connect"}, {"code", without_spaces(id)}, {"accessCode", code}});
    // The prompt appears only after the driver's request has travelled through the service, and
    // the click needs a button that is already enabled.
    const auto allow = enabled_rect(probe, "Permitir sessão");
    ASSERT_TRUE(allow) << "the consent prompt shows";
    EXPECT_TRUE(in_time([&] { return above_others(screen_, window); })) << "the prompt keeps the window above others";
    click_at(window, *allow);
    const Json started = guest.wait_for("SessionStarted", {}, driver_limit);
    EXPECT_EQ(started.value("role", ""), "Guest");
    EXPECT_TRUE(in_time([&] { return probe_has(probe, "Sessão · " + id); })) << read_file(probe);
    // The raised state must last only as long as the question. If it stayed, the window would
    // cover the user's other windows for the whole session.
    EXPECT_TRUE(in_time([&] { return !above_others(screen_, window); })) << "answered, the window is no longer kept above";
    guest.send({{"command", "endSession"}});
    guest.wait_for("SessionEnded", {}, driver_limit);
    // The driver's own SessionEnded is awaited first; the program learns of the end separately, so
    // its label is polled until it goes.
    EXPECT_TRUE(in_time([&] { return !probe_has(probe, "Sessão · " + id); })) << "the program's session ends too";
    figure("driver to the program: session after " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                              .count()) +
           " ms from the start");
}

// The roles are reversed here: the program is the guest and the driver the host. The driver
// accepts by script, and the requestId from the request it received ties the decision to this
// attempt.
TEST_F(ProgramSessionTest, TheConnectCardReachesADriverHost) {
    std::string id;
    Window window = 0;
    const Json request = ask_driver_host(window, id);
    ASSERT_NE(window, 0u);
    // The helper fills in window and id through its reference arguments and leaves the driver in
    // driver_, so the pointer is followed only after the check that the window came up.
    auto& host = *driver_;
    const fs::path probe = dir_.path() / "guest" / "probe.json";
    host.send({{"command", "decide"}, {"requestId", request["requestId"]}, {"accept", true}});
    EXPECT_EQ(host.wait_for("SessionStarted", {}, driver_limit).value("role", ""), "Host");
    const std::string shown = id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6);
    EXPECT_TRUE(in_time([&] { return probe_has(probe, "Sessão · " + shown); })) << read_file(probe);
    host.send({{"command", "endSession"}});
    host.wait_for("SessionEnded", {}, driver_limit);
    EXPECT_TRUE(in_time([&] { return !probe_has(probe, "Sessão · " + shown); })) << "the program's session ends too";
}

// The driver host never answers: "Cancelar" ends the attempt in the program and at the service.
TEST_F(ProgramSessionTest, CancelEndsAWaitingAttempt) {
    std::string id;
    Window window = 0;
    ask_driver_host(window, id);
    ASSERT_NE(window, 0u);
    const fs::path probe = dir_.path() / "guest" / "probe.json";
    const auto cancel = probe_rect(probe, "Cancelar");
    ASSERT_TRUE(cancel) << read_file(probe);
    click_at(window, *cancel);
    EXPECT_TRUE(in_time([&] { return !probe_has(probe, "Cancelar"); })) << read_file(probe);
    EXPECT_TRUE(in_time([&] {
        // The driver host stays registered, so the list need not become empty. One client that is
        // not a host means that the attempt is still connected, and the poll goes on.
        for (const auto& client : signal_.clients())
            if (!client.value("host", false)) return false;
        return true;
    })) << "the attempt's connection to the service ends";
}

}  // namespace
}  // namespace corvane::testing
