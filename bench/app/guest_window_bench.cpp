// The window program as the guest of a real session at 1920×1080, 30 pictures a second, full screen on
// Mesa's llvmpipe: the host is an engine driver whose screen is an Xvfb of its own, the program's window
// is on a second 1920×1080 Xvfb under openbox, both reach each other through the local signalling
// service, all inside a private network namespace with ICE on loopback addresses. The program connects
// from its connect card as a person does (xdotool), the host consents, the window goes full screen, and
// then, over the given number of seconds each:
// - still: the host's screen does not change; the program's CPU (cores) and the frames it draws per
//   second (its UI probe's frame log);
// - moving: a large part of the host's screen changes 30 times a second; the same figures.
//
//   build/bench/app/guest_window_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "app/program_fixture.hpp"
#include "process_figures.hpp"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int screen_width = 1920;
constexpr int screen_height = 1080;

// The host's desktop: a light backdrop with dark bars; while moving, the bars of a 1600×900 area
// slide and change colour 30 times a second, from a connection of its own.
class HostDesktop {
public:
    explicit HostDesktop(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (x_ == nullptr) return;
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, screen_width, screen_height, 0, 0, 0xE8E8E8);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(x_, window_, CWOverrideRedirect, &attributes);
        XMapWindow(x_, window_);
        gc_ = XCreateGC(x_, window_, 0, nullptr);
        paint(0);
    }
    ~HostDesktop() {
        stop_moving();
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    bool ok() const { return x_ != nullptr; }

    void start_moving() {
        moving_ = true;
        painter_ = std::thread([this] {
            const auto start = Clock::now();
            for (int frame = 1; moving_; ++frame) {
                paint(frame);
                std::this_thread::sleep_until(start + frame * std::chrono::microseconds(33333));
            }
        });
    }
    void stop_moving() {
        moving_ = false;
        if (painter_.joinable()) painter_.join();
    }

private:
    void paint(int frame) {
        constexpr int left = 160, top = 90, width = 1600, height = 900, bar = 40;
        for (int i = 0; i * bar < width; ++i) {
            const int shade = (i * 23 + frame * 7) % 200;
            XSetForeground(x_, gc_, (unsigned long)((shade << 16) | ((200 - shade) << 8) | ((frame * 5 + i * 11) % 256)));
            const int x = left + (i * bar + frame * 6) % width;
            XFillRectangle(x_, window_, gc_, x, top, std::min(bar, left + width - x), height);
        }
        XSync(x_, False);
    }

    Display* x_ = nullptr;
    Window window_ = 0;
    GC gc_{};
    std::atomic<bool> moving_{false};
    std::thread painter_;
};

// Frames the program's UI probe logged between two moments (its lines: frame number, steady ms).
std::size_t frames_between(const fs::path& log, std::chrono::milliseconds from, std::chrono::milliseconds to) {
    std::ifstream in(log);
    std::size_t count = 0;
    unsigned long long frame = 0;
    long long at = 0;
    while (in >> frame >> at)
        if (at >= from.count() && at < to.count()) ++count;
    return count;
}

// CPU seconds of the program's threads, by thread name without its number (llvmpipe-0 … as llvmpipe).
std::map<std::string, double> thread_cpu(pid_t pid) {
    std::map<std::string, double> seconds;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::string name = read_file(task.path() / "comm");
        while (!name.empty() && (name.back() == '\n' || std::isdigit(static_cast<unsigned char>(name.back())) ||
                                 name.back() == '-' || name.back() == ':'))
            name.pop_back();
        seconds[name] += bench::cpu_seconds((task.path() / "stat").string());
    }
    return seconds;
}

std::chrono::milliseconds steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
}

void guest_window(benchmark::State& state) {
    if (!in_private_network()) {
        state.SkipWithError(("no private network namespace: " + private_network_problem()).c_str());
        return;
    }
    XvfbServer host_x(screen_width, screen_height);
    XvfbServer guest_x(screen_width, screen_height);  // DISPLAY is now this one's: openbox, xdotool
    OpenboxServer window_manager(openbox_config);
    HostDesktop desktop(host_x.display());
    if (!desktop.ok()) {
        state.SkipWithError("no host screen");
        return;
    }
    TempDir dir;
    SignalServiceProcess signal;
    fs::create_directories(dir.path() / "host" / "Corvane");
    std::ofstream(dir.path() / "host" / "Corvane" / "settings.json") << Json{{"deviceId", Uuid::random().to_string()}}.dump();
    DriverProcess host(dir.path() / "host", "Bancada", signal.url(), {"--ice-address", "127.0.0.2"},
                       {"DISPLAY=" + host_x.display()});
    const std::string code = host.wait_for("AccessCodeChanged", {}, std::chrono::minutes(1)).value("code", "");
    const std::string id =
        host.wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }, std::chrono::minutes(1))
            .value("code", "");

    const fs::path guest_root = dir.path() / "guest";
    for (const char* folder : {"data", "run", "home"}) fs::create_directories(guest_root / folder);
    fs::permissions(guest_root / "run", fs::perms::owner_all);
    const fs::path probe = guest_root / "probe.json";
    Program program({CORVANE_PROGRAM},
                    {{"APPDATA", (guest_root / "data").string()},
                     {"XDG_RUNTIME_DIR", (guest_root / "run").string()},
                     {"XDG_CONFIG_HOME", (guest_root / "config").string()},
                     {"XDG_DATA_HOME", (guest_root / "share").string()},
                     {"HOME", (guest_root / "home").string()},
                     {"CORVNE_SIGNAL_URL", signal.url()},
                     {"CORVANE_ICE_ADDRESSES", "127.0.0.1"},
                     {"CORVANE_UI_PROBE", probe.string()},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                     {"NO_AT_BRIDGE", "1"}});
    Screen screen;
    const Window window = in_time([&] { return fs::exists(probe); }) ? screen.wait_window(program.pid()) : 0;
    const auto field = probe_rect(probe, "id-remoto");
    if (window == 0 || !field) {
        state.SkipWithError("the program's window did not come up");
        return;
    }
    // The connect card, as a person uses it.
    click_at(window, *field);
    std::system(("xdotool type --delay 20 " + id).c_str());
    in_time([&] { return probe_widget(probe, "Conectar").value("fill", "") == "#EF2329"; });
    if (auto connect = probe_rect(probe, "Conectar")) click_at(window, *connect);
    if (!probe_rect(probe, "codigo-de-acesso")) {
        state.SkipWithError("no access-code dialog");
        return;
    }
    std::system(("xdotool type --delay 20 '" + code + "' && xdotool key Return").c_str());
    const Json request = host.wait_for("IncomingRequest", {}, std::chrono::minutes(1));
    host.send({{"command", "decide"},
               {"requestId", request["requestId"]},
               {"accept", true},
               {"permissions", {{"control", true}}}});
    const auto full = probe_rect(probe, "tela-remota") ? probe_rect(probe, "Tela cheia") : std::nullopt;
    if (!full) {
        state.SkipWithError("no remote picture");
        return;
    }
    click_at(window, *full);
    const bool full_screen = in_time([&] {
        const Json frame = Json::parse(read_file(probe), nullptr, false);
        return frame.is_object() && frame["window"].value("width", 0.0) == screen_width &&
               frame["window"].value("height", 0.0) == screen_height;
    });
    if (!full_screen) {
        state.SkipWithError("the window did not go full screen");
        return;
    }

    // The picture's size on the screen: fitted into the space the toolbar leaves.
    if (auto picture = probe_rect(probe, "tela-remota")) {
        state.counters["picture_width"] = (*picture)[2];
        state.counters["picture_height"] = (*picture)[3];
    }
    const std::string stat = "/proc/" + std::to_string(program.pid()) + "/stat";
    const fs::path frame_log = probe.string() + ".frames";
    const auto seconds = std::chrono::seconds(state.range(0));
    // The program's cores and frames per second over `seconds`.
    auto measure = [&](const std::string& name) {
        std::this_thread::sleep_for(std::chrono::seconds(3));  // settled
        const double cpu_before = bench::cpu_seconds(stat);
        const auto threads_before = thread_cpu(program.pid());
        const auto from = steady_ms();
        std::this_thread::sleep_for(seconds);
        const auto to = steady_ms();
        const double took = double((to - from).count()) / 1000.0;
        state.counters[name + "_cores"] = (bench::cpu_seconds(stat) - cpu_before) / took;
        // Where they go, by thread (the threads that used at least a hundredth of a core).
        for (const auto& [thread, cpu] : thread_cpu(program.pid())) {
            const auto before = threads_before.find(thread);
            const double cores = (cpu - (before == threads_before.end() ? 0.0 : before->second)) / took;
            if (cores >= 0.01) state.counters[name + "_cores_" + thread] = cores;
        }
        state.counters[name + "_frames_per_s"] = double(frames_between(frame_log, from, to)) / took;
    };
    for (auto _ : state) {
        measure("still");
        desktop.start_moving();
        measure("moving");
        desktop.stop_moving();
    }
    state.counters["rss_MiB"] = bench::memory_mib(program.pid(), "VmRSS");
    // The driver and the program end before the host's screen goes.
    program.kill_hard();
}
BENCHMARK(guest_window)->Arg(15)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvane::testing
