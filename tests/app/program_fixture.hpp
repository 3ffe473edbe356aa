// The whole program in its window under a private Xvfb (with openbox where a window manager matters),
// against the local signalling service on loopback: the programs a test starts, what other X clients
// see of their windows, what their UI probes show, and sessions with an engine driver in the private
// network namespace.

#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "core/json.hpp"
#include "core/uuid.hpp"
#include "e2e/driver_process.hpp"
#include "platform/computer_name.hpp"
#include "settings/password_records.hpp"
#include "support/openbox.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "transport/signal_service_process.hpp"
#include "webrtc/private_network.hpp"


namespace corvane::testing {


using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Programs start slowly on a busy machine (a window, a service, run.sh's own waits): a wait for what
// a program shows or does fails only after a minute.
inline bool in_time(const std::function<bool()>& done) { return eventually(done, 1min); }

inline constexpr const char* openbox_config = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew></focus>
</openbox_config>
)";

// One program started by the test (its standard input and output are pipes the test holds open),
// killed at the end of the test; one started through setsid is killed with its whole group.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            ChildErrors errors = ChildErrors::Inherited) {
        std::vector<std::string> changes;
        for (const auto& [name, value] : environment) changes.push_back(name + "=" + value);
        started_ = std::chrono::steady_clock::now();
        process_ = spawn_with_pipes(argv, changes, errors);
    }
    ~Program() {
        if (process_.pid > 0) {
            ::kill(-process_.pid, SIGKILL);
            ::kill(process_.pid, SIGKILL);
            ::waitpid(process_.pid, nullptr, 0);
        }
        for (int fd : {process_.input, process_.output, process_.error})
            if (fd >= 0) ::close(fd);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return process_.pid; }

    // Waits for the end; the exit code (-1 after a signal).
    int wait() {
        int status = 0;
        ::waitpid(process_.pid, &status, 0);
        ended_ = std::chrono::steady_clock::now();
        process_.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The exit code once the program has ended, waiting up to `limit`; none while it keeps running.
    std::optional<int> end_code(std::chrono::milliseconds limit = std::chrono::minutes(1)) {
        std::optional<int> code;
        eventually([&] {
            int status = 0;
            if (::waitpid(process_.pid, &status, WNOHANG) != process_.pid) return false;
            process_.pid = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }, limit);
        return code;
    }
    std::chrono::milliseconds ran_for() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
    }
    void kill_hard() {
        ::kill(process_.pid, SIGKILL);
        ::waitpid(process_.pid, nullptr, 0);
        process_.pid = -1;
    }
    // Everything it wrote on its standard error (when piped), after its end.
    std::string errors() const {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(process_.error, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    SpawnedProcess process_;
    std::chrono::steady_clock::time_point started_, ended_;
};

// Every window below `parent`, parents before their children; one that vanished meanwhile has none.
inline std::vector<Window> windows_under(Display* display, Window parent) {
    std::vector<Window> found;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        found.push_back(children[i]);
        const auto below = windows_under(display, children[i]);
        found.insert(found.end(), below.begin(), below.end());
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Changes to the windows of the display, seen on a connection of its own: windows created,
// reparented, mapped or gone, and properties set, on every window watched so far.
class WindowChanges {
public:
    WindowChanges() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("no X display");
    }
    ~WindowChanges() { XCloseDisplay(display_); }
    WindowChanges(const WindowChanges&) = delete;
    WindowChanges& operator=(const WindowChanges&) = delete;

    // Watches the root and every window now under it; once this returns, any later change to them
    // is reported. A window created later is reported by its parent (programs create theirs on the
    // root, watched first), and watched at the next call.
    void watch_every_window() {
        const Window root = DefaultRootWindow(display_);
        watch(root);
        for (Window window : windows_under(display_, root)) watch(window);
        XSync(display_, False);
    }

    // Waits for the next change; false once `deadline` has passed without one.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        while (XPending(display_) == 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&connection, 1, static_cast<int>(left.count()));
        }
        XEvent event;
        while (XPending(display_) > 0) XNextEvent(display_, &event);
        return true;
    }

private:
    void watch(Window window) { XSelectInput(display_, window, SubstructureNotifyMask | PropertyChangeMask); }

    Display* display_;
};

// What other X clients see of the program's windows.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) throw std::runtime_error("no X display");
        // Windows come and go while they are looked at: a vanished one is simply not there.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen() { XCloseDisplay(display_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    Display* display() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // The client windows of class "corvane" (reparented by a window manager or not).
    std::vector<Window> corvane_windows() const {
        std::vector<Window> found;
        for (Window window : windows_under(display_, DefaultRootWindow(display_)))
            if (wm_class(window).second == "corvane") found.push_back(window);
        return found;
    }

    // The program's window once it exists (up to a minute); by process, or any when pid is 0.
    // Looks again only when the window tree or a window's properties change: asked every few
    // milliseconds instead, the round trips between this process and the X server starve, on two
    // busy cores, the very program being waited for (its first window took a minute instead of two
    // seconds).
    Window wait_window(pid_t pid, const std::string& title = "") const {
        WindowChanges changes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        do {
            changes.watch_every_window();
            for (Window w : corvane_windows()) {
                if (pid != 0 && cardinals(w, "_NET_WM_PID") != std::vector<long>{pid}) continue;
                if (!title.empty() && utf8_property(w, "_NET_WM_NAME") != title) continue;
                return w;
            }
        } while (changes.wait_until(deadline));
        return 0;
    }

    std::vector<long> cardinals(Window w, const char* name, Atom type = XA_CARDINAL) const {
        std::vector<long> values;
        long offset = 0;
        while (true) {
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, w, atom(name), offset, 1 << 16, False, type, &actual, &format, &count,
                                   &after, &data) != Success)
                break;
            if (data != nullptr && format == 32) {
                const long* items = reinterpret_cast<const long*>(data);
                values.insert(values.end(), items, items + count);
            }
            if (data != nullptr) XFree(data);
            if (after == 0 || format != 32) break;
            offset += static_cast<long>(count);
        }
        return values;
    }

    std::string utf8_property(Window w, const char* name) const {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display_, w, atom(name), 0, 1 << 16, False, atom("UTF8_STRING"), &actual, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            text.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        return text;
    }

    std::pair<std::string, std::string> wm_class(Window w) const {
        XClassHint hint{};
        if (!XGetClassHint(display_, w, &hint)) return {};
        std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
        return out;
    }

    std::pair<int, int> size(Window w) const {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, w, &attributes);
        return {attributes.width, attributes.height};
    }

    // The colour (0xRRGGBB) of the pixel at (x, y) of the window as it shows now.
    std::uint32_t pixel(Window w, int x, int y) const {
        XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFF;
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return static_cast<std::uint32_t>(value & 0xFFFFFF);
    }

    std::pair<int, int> min_size(Window w) const {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(display_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return {0, 0};
        return {hints.min_width, hints.min_height};
    }

    bool viewable(Window w) const {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, w, &attributes);
        return attributes.map_state == IsViewable;
    }

    // 1 Normal, 3 Iconic; 0 without WM_STATE.
    long wm_state(Window w) const {
        const auto state = cardinals(w, "WM_STATE", atom("WM_STATE"));
        return state.empty() ? 0 : state[0];
    }

    Window active_window() const {
        const auto active = cardinals(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? 0 : static_cast<Window>(active[0]);
    }

    // The managed windows from bottom to top.
    std::vector<Window> stacking() const {
        std::vector<Window> out;
        for (long w : cardinals(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
            out.push_back(static_cast<Window>(w));
        return out;
    }

private:
    Display* display_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ProgramTest : public ::testing::Test {
protected:
    // `signal_arguments` go to the local signalling service's command line (--enrollment-code …).
    explicit ProgramTest(std::vector<std::string> signal_arguments = {}) : signal_(std::move(signal_arguments)) {
        fs::create_directories(dir_.path() / "home");
    }

    // The environment of one copy of the program: its own data and runtime folders under `name`.
    std::map<std::string, std::string> environment(const std::string& name) const {
        const fs::path root = dir_.path() / name;
        fs::create_directories(root / "data");
        fs::create_directories(root / "run");
        ::chmod((root / "run").c_str(), 0700);
        return {{"APPDATA", (root / "data").string()},
                {"XDG_RUNTIME_DIR", (root / "run").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_DATA_HOME", (root / "share").string()},
                {"HOME", (dir_.path() / "home").string()},
                {"CORVNE_SIGNAL_URL", signal_.url()},
                {"CORVANE_UI_PROBE", (root / "probe.json").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                {"NO_AT_BRIDGE", "1"}};
    }

    std::unique_ptr<Program> start(const std::string& name, std::vector<std::string> arguments = {}) {
        std::vector<std::string> argv{CORVANE_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Program>(argv, environment(name));
    }

    // The window of the copy started as `name`, once it has drawn its first frame (its UI probe is
    // written), so that everything about the window is in place.
    Window first_frame(const Program& program, const std::string& name) const {
        const fs::path probe = dir_.path() / name / "probe.json";
        if (!in_time([&] { return fs::exists(probe); })) return 0;
        return screen_.wait_window(program.pid());
    }

    void with_window_manager() { openbox_ = std::make_unique<OpenboxServer>(openbox_config); }

    static void figure(const std::string& text) { std::cout << "[ figure   ] " << text << std::endl; }

    TempDir dir_;
    XvfbServer xvfb_{1280, 800};
    SignalServiceProcess signal_;
    std::unique_ptr<OpenboxServer> openbox_;
    Screen screen_;
};

// The rectangle of the widget `label` in the copy's last probe, once it shows there.
inline std::optional<std::array<double, 4>> probe_rect(const fs::path& probe, const std::string& label) {
    std::optional<std::array<double, 4>> found;
    in_time([&] {
        const Json frame = Json::parse(read_file(probe), nullptr, false);
        if (!frame.is_object()) return false;
        for (const auto& w : frame.value("widgets", Json::array())) {
            if (w.value("label", "") != label) continue;
            if (w.at("state").dump().find("hidden") != std::string::npos) return false;
            const auto& r = w.at("rect");
            found = std::array<double, 4>{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
            return true;
        }
        return false;
    });
    return found;
}

inline void click_at(Window window, const std::array<double, 4>& rect) {
    const std::string command = "xdotool mousemove --window " + std::to_string(window) + " " +
                                std::to_string(static_cast<int>(rect[0] + rect[2] / 2)) + " " +
                                std::to_string(static_cast<int>(rect[1] + rect[3] / 2)) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What the window manager's close button sends.
inline void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// The labels of the copy's last probe.
inline std::vector<std::string> probe_labels(const fs::path& probe) {
    std::vector<std::string> labels;
    const Json frame = Json::parse(read_file(probe), nullptr, false);
    if (!frame.is_object()) return labels;
    for (const auto& w : frame.value("widgets", Json::array())) labels.push_back(w.value("label", ""));
    return labels;
}

// The first label of the probe that matches `pattern`, once one shows.
inline std::string probe_label_matching(const fs::path& probe, const std::string& pattern) {
    const std::regex wanted(pattern);
    std::string found;
    in_time([&] {
        for (const auto& label : probe_labels(probe))
            if (std::regex_match(label, wanted)) found = label;
        return !found.empty();
    });
    return found;
}

// The widget `label` of the probe's last frame.
inline Json probe_widget(const fs::path& probe, const std::string& label) {
    const Json frame = Json::parse(read_file(probe), nullptr, false);
    if (!frame.is_object()) return {};
    for (const auto& w : frame.value("widgets", Json::array()))
        if (w.value("label", "") == label) return w;
    return {};
}

// True when the probed widget is in `state` ("active", "disabled", "hidden", …).
inline bool has_state(const Json& widget, const std::string& state) {
    return widget.is_object() && widget.at("state").dump().find('"' + state + '"') != std::string::npos;
}

// The rectangle of the widget `label` once it shows enabled (the consent prompt's buttons take
// presses only a moment after it appears).
inline std::optional<std::array<double, 4>> enabled_rect(const fs::path& probe, const std::string& label) {
    const bool enabled = in_time([&] {
        const Json widget = probe_widget(probe, label);
        return widget.is_object() && !has_state(widget, "disabled") && !has_state(widget, "hidden");
    });
    if (!enabled) return std::nullopt;
    return probe_rect(probe, label);
}

inline bool probe_has(const fs::path& probe, const std::string& label) {
    const auto labels = probe_labels(probe);
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

inline std::string without_spaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Lines of a driver come slowly when the machine is busy.
inline constexpr auto driver_limit = std::chrono::milliseconds(std::chrono::minutes(1));

class ProgramSessionTest : public ProgramTest {
protected:
    using ProgramTest::ProgramTest;

    void SetUp() override {
        if (!in_private_network()) GTEST_SKIP() << "no private network namespace (" << private_network_problem() << ")";
        with_window_manager();
    }

    // The program as `name`, its ICE on `address`; its window once the first frame is drawn.
    Window start_program(const std::string& name, const std::string& address) {
        auto env = environment(name);
        env["CORVANE_ICE_ADDRESSES"] = address;
        program_ = std::make_unique<Program>(std::vector<std::string>{CORVANE_PROGRAM}, env);
        return first_frame(*program_, name);
    }

    // An engine driver with a device of its own, its ICE on `address`.
    DriverProcess& start_driver(const std::string& name, const std::string& address) {
        const fs::path data = dir_.path() / ("driver-" + name);
        fs::create_directories(data / "Corvane");
        std::ofstream(data / "Corvane" / "settings.json") << Json{{"deviceId", Uuid::random().to_string()}}.dump();
        driver_.emplace(data, name, signal_.url(), std::vector<std::string>{"--ice-address", address},
                        driver_environment_);
        return *driver_;
    }

    // From the connect card: the ID typed, "Conectar", the access code typed and Return.
    void connect_from_card(Window window, const fs::path& probe, const std::string& id, const std::string& code) {
        const auto field = probe_rect(probe, "id-remoto");
        ASSERT_TRUE(field);
        click_at(window, *field);
        ASSERT_EQ(std::system(("xdotool type --delay 20 " + id).c_str()), 0);
        // Nine digits typed: "Conectar" turns from pink to the brand's red.
        ASSERT_TRUE(in_time([&] {
            const Json frame = Json::parse(read_file(probe), nullptr, false);
            for (const auto& w : frame.value("widgets", Json::array()))
                if (w.value("label", "") == "Conectar") return w.value("fill", "") == "#EF2329";
            return false;
        })) << read_file(probe);
        const auto connect = probe_rect(probe, "Conectar");
        ASSERT_TRUE(connect);
        click_at(window, *connect);
        ASSERT_TRUE(probe_rect(probe, "codigo-de-acesso")) << "the access-code dialog opens";
        ASSERT_EQ(std::system(("xdotool type --delay 20 '" + code + "' && xdotool key Return").c_str()), 0);
        ASSERT_TRUE(in_time([&] { return !probe_has(probe, "codigo-de-acesso"); })) << "confirmed, the dialog closes";
    }

    // A driver host that the program, as guest, asks for a session from the connect card: the host's
    // request line, the program's window and the host's ID.
    Json ask_driver_host(Window& window, std::string& id) {
        auto& host = start_driver("Recepção", "127.0.0.2");
        const std::string code = host.wait_for("AccessCodeChanged", {}, driver_limit).value("code", "");
        id = host.wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }, driver_limit).value("code", "");
        window = start_program("guest", "127.0.0.1");
        if (window == 0) return {};
        connect_from_card(window, dir_.path() / "guest" / "probe.json", id, code);
        if (HasFatalFailure()) return {};
        return host.wait_for("IncomingRequest", {}, driver_limit);
    }

    std::unique_ptr<Program> program_;
    std::optional<DriverProcess> driver_;
    // Changes to the drivers' environment ("DISPLAY=:N" for a host screen of their own).
    std::vector<std::string> driver_environment_;
};

inline bool above_others(const Screen& screen, Window window) {
    const auto states = screen.cardinals(window, "_NET_WM_STATE", XA_ATOM);
    return std::find(states.begin(), states.end(), static_cast<long>(screen.atom("_NET_WM_STATE_ABOVE"))) !=
           states.end();
}

}  // namespace corvane::testing
