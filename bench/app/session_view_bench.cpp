// Figures of the session view on the guest, on Mesa's llvmpipe under a private Xvfb, in a private
// network namespace:
// - session_view_frame: one frame of the remote screen while a 1920×1080 picture arrives 30 times a
//   second: the new picture taken from the slot, brought to the size it is drawn at and uploaded,
//   placed and drawn, and the frame shown (ImGui, OpenGL, the buffer swap, glFinish). Arguments: the window's width and
//   height (the default window, fitted; full screen, one to one). p50 and p95 in milliseconds.
// - guest_session: the whole program with the scripted engine playing a 1920×1080 picture 30 times a
//   second for the given number of seconds: its CPU (percent of one core) and resident memory, and
//   the time from a click on the picture (XTest, as xdotool sends it) to the scripted engine logging
//   the button's command, twice a second.
//
//   build/bench/app/session_view_bench [--benchmark_filter=...]

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/kit/scale.hpp"
#include "app/linux/gl_textures.hpp"
#include "app/session/remote_screen.hpp"
#include "app/session/session_view.hpp"
#include "core/channel.hpp"
#include "core/json.hpp"
#include "media/video_decoder.hpp"
#include "process_figures.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace corvane;
using bench::cpu_seconds;
using bench::memory_mib;
using bench::percentile;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int picture_width = 1920;
constexpr int picture_height = 1080;
// 33 333 µs is one thirtieth of a second. Both benchmarks add it to a running due time, so a late
// picture does not push back those after it.
constexpr auto video_interval = std::chrono::microseconds(33333);

// Two different pictures, so that every frame changes every pixel's neighbourhood.
std::vector<std::uint8_t> test_picture(unsigned seed) {
    // RGBA, row after row with no padding: 1920 × 1080 × 4 = 8 294 400 bytes.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(picture_width) * picture_height * 4);
    // The generator is seeded with a fixed number, so a picture is the same in every run and the
    // figures stay comparable.
    std::minstd_rand noise(seed);
    for (int y = 0; y < picture_height; ++y) {
        for (int x = 0; x < picture_width; ++x) {
            auto* p = &rgba[(static_cast<std::size_t>(y) * picture_width + x) * 4];
            // The red ramp wraps at 256 and is shifted by the seed: at x = 0 it is 40 for seed 1
            // and 80 for seed 2, so red differs between the two pictures at every pixel.
            p[0] = static_cast<std::uint8_t>(x + seed * 40);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(noise());
            p[3] = 255;
        }
    }
    return rgba;
}

// The name is a prefix: "click" gives click_p50_ms and click_p95_ms. The counters are assigned,
// not added to, so a second call with the same name replaces the first.
void report(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
    state.counters[name + "_p50_ms"] = percentile(ms, 0.5);
    state.counters[name + "_p95_ms"] = percentile(ms, 0.95);
}

void session_view_frame(benchmark::State& state) {
    // The X server has to be up before glfwInit connects to a display. As the first local it is
    // also destroyed last, after glfwTerminate.
    testing::XvfbServer xvfb(1920, 1080);
    if (!glfwInit()) {
        state.SkipWithError("GLFW não iniciou");
        return;
    }
    // OpenGL 3.0 goes with the GLSL version 130 given to the ImGui backend below; the two have to
    // match.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                          "sessão", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        state.SkipWithError("sem janela");
        return;
    }
    glfwMakeContextCurrent(window);
    // With interval 0 the swap does not wait for a screen refresh, which would otherwise be
    // counted in the frame's time.
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window settings, so no earlier run changes
    // the layout.
    io.IniFilename = nullptr;
    app::set_ui_scale(1.0f);
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    ImGui_ImplOpenGL3_Init("#version 130");

    {
        // This scope destroys the view and the textures while the OpenGL context is still current;
        // the shutdown after it takes the context away.
        app::GlTextures textures;
        // Nothing reads the inbox here. It stays in scope so that the view's command channel keeps
        // its receiving end for the whole run.
        auto [commands, inbox] = make_unbounded_channel<SessionCommand>();
        SessionStart start;
        start.role = SessionRole::Guest;
        start.commands = commands;
        start.frame = make_latest_frame_slot();
        app::SessionView view(start);
        view.control_active = true;
        // Both pictures are made before the loop, so generating the noise takes no time from the
        // 30-per-second pace.
        const std::vector<std::vector<std::uint8_t>> pictures{test_picture(1), test_picture(2)};

        std::vector<double> frame_ms;
        std::size_t next = 0;
        auto due = Clock::now();
        for (auto _ : state) {
            // The decoder's side: a new picture into the storage the viewer handed back.
            auto storage = view.frame->reusable_storage();
            // This copy of about 8 MB stands for the decoder's work and comes before the clock
            // starts. If the returned storage already has the capacity, assign allocates nothing.
            storage.assign(pictures[next].begin(), pictures[next].end());
            next = 1 - next;
            view.frame->publish(media::RgbaPicture{std::move(storage), picture_width, picture_height});

            // The timed part begins with the picture already published, so it covers taking it
            // from the slot but not filling it.
            const auto began = Clock::now();
            glfwPollEvents();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // The reference io shows the size that the GLFW backend's new-frame call has just
            // filled in, so that call must come before this line.
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
            app::remote_screen_view(view, false, {}, textures);
            ImGui::End();
            ImGui::Render();
            glViewport(0, 0, static_cast<GLsizei>(io.DisplaySize.x), static_cast<GLsizei>(io.DisplaySize.y));
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
            // OpenGL may return from the swap with drawing still queued. glFinish waits until it
            // is done; without it the measured time could end too early.
            glFinish();
            const auto drawn = Clock::now();
            // The library takes manual time in seconds. The same span is also kept in
            // milliseconds, because the percentiles need each single frame.
            state.SetIterationTime(std::chrono::duration<double>(drawn - began).count());
            frame_ms.push_back(std::chrono::duration<double, std::milli>(drawn - began).count());
            due += video_interval;
            // The wait is outside the measured time. A 20 ms turn sleeps about 13 ms; after a 40
            // ms turn the due time has passed, the call returns at once and the next turn catches
            // up.
            std::this_thread::sleep_until(due);
        }
        report(state, "frame", frame_ms);
    }
    // The teardown runs against the order of creation: the backends need the ImGui and OpenGL
    // contexts, and the window owns the latter.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}
// 300 pictures at 30 a second take about 10 seconds for each size. The count is fixed, so the
// library does not choose one from the manual times.
BENCHMARK(session_view_frame)->Args({1120, 740})->Args({1920, 1080})->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

// Binary PPM has no alpha, so the loop steps over four bytes and writes three: 6 220 800 bytes
// after the header.
void write_ppm(const fs::path& path, const std::vector<std::uint8_t>& rgba) {
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << picture_width << ' ' << picture_height << "\n255\n";
    for (std::size_t i = 0; i < rgba.size(); i += 4) ppm.write(reinterpret_cast<const char*>(&rgba[i]), 3);
}

// A file that does not exist yet reads as an empty string, which lets the caller poll for it.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing log counts as size 0, so a wait started before the first command reads from the
// beginning.
std::size_t log_size(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

// Waits for `path` to hold `wanted` after `offset`, reading only what was appended; the time it
// appeared, or none after a minute.
std::optional<Clock::time_point> wait_in_log(const fs::path& path, std::size_t& offset, const std::string& wanted) {
    const auto limit = Clock::now() + std::chrono::minutes(1);
    // Text is gathered across reads, so a line that arrives in two pieces is still found.
    std::string seen;
    while (Clock::now() < limit) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string more(std::istreambuf_iterator<char>(in), {});
        if (!more.empty()) {
            // The offset moves past everything read, including whatever follows the match.
            offset += more.size();
            seen += more;
            if (seen.find(wanted) != std::string::npos) return Clock::now();
        }
        // The pause limits the precision: the returned time is when the text was read, roughly up
        // to 100 µs after it was written, plus the read itself.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return std::nullopt;
}

// The program is driven from outside: events and pictures go in through a FIFO, clicks through the
// X server, and its commands come back in a log file. Its probe file tells where the picture is.
// Start-up is kept out of the CPU figure by waiting before the first reading.
void guest_session(benchmark::State& state) {
    testing::XvfbServer xvfb(1920, 1080);
    testing::TempDir dir;
    const fs::path events = dir.path() / "events", commands = dir.path() / "commands", probe = dir.path() / "probe.json";
    write_ppm(dir.path() / "a.ppm", test_picture(1));
    write_ppm(dir.path() / "b.ppm", test_picture(2));
    for (const char* folder : {"data", "run", "home"}) fs::create_directories(dir.path() / folder);
    // The XDG rules ask for a runtime folder that only its owner can access.
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    ::mkfifo(events.c_str(), 0600);
    // Opened for reading and writing, a FIFO on Linux does not wait for another reader, so the
    // first lines can be queued before the program starts. It also never reaches end of file for
    // the program while this descriptor is open, and O_CLOEXEC keeps the descriptor out of the
    // child.
    const int writer = ::open(events.c_str(), O_RDWR | O_CLOEXEC);
    const auto play = [&](const std::string& line) {
        const std::string text = line + "\n";
        return ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    const std::string id = "7d1c4a52-0b8e-4d7e-9a51-3c2f9e8b6a10";
    play(R"({"event":"SessionStarted","sessionCode":"482915730","peerName":"Balcão","verificationCode":"123456",)"
         R"("sessionId":")" + id + R"(","role":"Guest","unattended":false})");
    play(R"({"event":"Session","sessionId":")" + id +
         R"(","session":{"kind":"ControlStatus","label":"ATIVO","active":true,"available":true}})");
    // Only the path travels through the FIFO, not the pixels. Even numbers name a.ppm and odd ones
    // b.ppm, so consecutive pictures differ.
    const auto frame_line = [&](int n) {
        return R"({"frame":{"ppm":")" + (dir.path() / (n % 2 == 0 ? "a.ppm" : "b.ppm")).string() + R"("}})";
    };
    // Picture 0 is queued before the program starts, and the video thread goes on with 1.
    play(frame_line(0));

    const auto process = testing::spawn_with_pipes(
        {CORVANE_SCRIPTED_PROGRAM},
        {"APPDATA=" + (dir.path() / "data").string(), "XDG_RUNTIME_DIR=" + (dir.path() / "run").string(),
         "XDG_CONFIG_HOME=" + (dir.path() / "config").string(), "XDG_DATA_HOME=" + (dir.path() / "share").string(),
         "HOME=" + (dir.path() / "home").string(), "CORVNE_SIGNAL_URL=ws://127.0.0.1:9/signal",
         "CORVANE_UI_PROBE=" + probe.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "NO_AT_BRIDGE=1",
         "CORVANE_SCRIPT_EVENTS=" + events.string(), "CORVANE_SCRIPT_COMMANDS=" + commands.string()});

    // The picture's rectangle, once it shows.
    std::optional<std::array<double, 4>> picture;
    for (auto limit = Clock::now() + std::chrono::minutes(1); !picture && Clock::now() < limit;) {
        // Parsing without exceptions turns an absent or half-written probe file into a value that
        // is not an object, and the loop tries again.
        const Json frame = Json::parse(read_text(probe), nullptr, false);
        if (frame.is_object()) {
            for (const auto& w : frame.value("widgets", Json::array())) {
                if (w.value("label", "") != "tela-remota") continue;
                const auto& r = w.at("rect");
                // The four numbers are used below as x, y, width and height, in screen pixels.
                picture = std::array<double, 4>{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(),
                                                r[3].get<double>()};
            }
        }
        if (!picture) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::atomic<bool> playing{true};
    // From here only this thread writes to the FIFO, so lines from two threads cannot mix.
    std::thread video([&] {
        auto due = Clock::now();
        for (int n = 1; playing.load(); ++n) {
            play(frame_line(n));
            due += video_interval;
            std::this_thread::sleep_until(due);
        }
    });

    Display* display = XOpenDisplay(nullptr);
    const double seconds = static_cast<double>(state.range(0));
    std::vector<double> click_ms;
    for (auto _ : state) {
        if (!picture || display == nullptr) {
            // The loop is left with break, not return, so that the thread is still joined and the
            // program still ended below.
            state.SkipWithError("a imagem não apareceu");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // settled
        const std::string stat = "/proc/" + std::to_string(process.pid) + "/stat";
        const double cpu_before = cpu_seconds(stat);
        const auto began = Clock::now();
        std::size_t offset = log_size(commands);
        for (int n = 0; Clock::now() - began < std::chrono::duration<double>(seconds); ++n) {
            const auto& [x, y, w, h] = *picture;
            // The pointer alternates between 30 % and 70 % of the width, so each turn really moves
            // it: with x = 0 and w = 1000, to 300 and then 700.
            XTestFakeMotionEvent(display, -1, static_cast<int>(x + w * (0.3 + 0.4 * (n % 2))),
                                 static_cast<int>(y + h / 2), CurrentTime);
            XFlush(display);
            // This gives the move's own command time to reach the log before the offset is taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            offset = log_size(commands);  // past the move's own line
            // The clock starts before the request is flushed, so the way through the X server is
            // part of the latency.
            const auto clicked = Clock::now();
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XFlush(display);
            const auto logged = wait_in_log(commands, offset, R"("button":"left","down":true)");
            // The release is sent even when the wait timed out, so the button is not left pressed.
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XFlush(display);
            if (!logged) break;
            click_ms.push_back(std::chrono::duration<double, std::milli>(*logged - clicked).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        // All the program's threads count, so the figure can pass 100: 30 CPU seconds in 20
        // seconds give 150. The divisor is the time really taken, since the last turn may run past
        // the requested seconds.
        state.counters["cpu_percent"] = 100.0 * (cpu_seconds(stat) - cpu_before) / took;
        state.counters["rss_MiB"] = memory_mib(process.pid, "VmRSS");
        // VmHWM is the highest resident size since the process began, so unlike the CPU figure it
        // includes start-up.
        state.counters["peak_rss_MiB"] = memory_mib(process.pid, "VmHWM");
        // Resident memory of files (the OpenGL driver's libraries among them) and the process's own.
        state.counters["rss_file_MiB"] = memory_mib(process.pid, "RssFile");
        state.counters["rss_anon_MiB"] = memory_mib(process.pid, "RssAnon");
        state.counters["clicks"] = static_cast<double>(click_ms.size());
        report(state, "click", click_ms);
    }
    // The thread has to end first: it uses locals of this function and writes to the descriptor
    // closed at the end.
    playing = false;
    video.join();
    if (display != nullptr) XCloseDisplay(display);
    ::kill(process.pid, SIGKILL);
    ::waitpid(process.pid, nullptr, 0);
    ::close(writer);
}
// One iteration is enough, because the argument sets its length: 20 seconds at about two clicks a
// second give up to 40 samples.
BENCHMARK(guest_session)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
