// The fleet with 20 000 devices in 2000 groups:
// - fleet_frame: one headless frame of its device lists, sectioned and searched (fleet_sections) and
//   drawn (show_device_list), as cards and as table rows, with and without a search;
// - fleet_screen: one headless frame of the whole Fleet screen of an application object;
// - fleet_window: one frame of the application on the Fleet tab in a real window (GLFW, OpenGL; under
//   Xvfb that is Mesa's llvmpipe), from one frame's start to the next with frames asked for back to
//   back. It needs DISPLAY: bench/app/fleet_window_figures.sh runs it on a private Xvfb.
// The searched variants use "trabalho 1": 11 111 of the devices pass, in 1111 of the groups.
// The application object has an engine that does nothing and its own empty settings folder; its
// services point at closed loopback ports.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/client_app.hpp"
#include "app/device_list.hpp"
#include "app/fleet/fleet_screen.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/scale.hpp"
#include "app/linux/app_frame.hpp"
#include "app/screens.hpp"
#include "app/window_description.hpp"

namespace {

using namespace corvane;

constexpr const char* search_text = "trabalho 1";
constexpr int device_count = 20000;
constexpr int group_count = 2000;

Fleet large_fleet() {
    Fleet fleet;
    for (int g = 0; g < group_count; ++g) {
        fleet.groups.push_back({"g" + std::to_string(g), "Grupo " + std::to_string(g), device_count / group_count});
    }
    for (int i = 0; i < device_count; ++i) {
        Device d;
        d.device_id = "d" + std::to_string(i);
        d.name = "Estação de trabalho " + std::to_string(i);
        d.code = std::to_string(100000000 + i * 37);
        d.online = i % 3 == 0 ? 1 : 0;
        d.group_id = "g" + std::to_string(i / (device_count / group_count));
        d.os = "Windows 11 Pro";
        fleet.devices.push_back(std::move(d));
    }
    fleet.summary = {device_count, device_count / 3 + 1, device_count - device_count / 3 - 1, group_count, 0};
    return fleet;
}

class IdleEngine final : public app::EngineFacade {
public:
    void start_host_task(app::HostTaskStart) override {}
    OneshotSender<CancelSignal> connect(app::ConnectAttempt, EngineEventSink, SessionBusyFlag) override {
        return std::move(make_oneshot<CancelSignal>().first);
    }
    void probe(std::string, std::optional<Uuid>, EngineEventSink) override {}
    bool choose_file_to_send(Uuid, EngineEventSink) override { return true; }
    void choose_save_path(Uuid, std::string, std::string, EngineEventSink) override {}
};

class SilentToast final : public app::Toast {
public:
    void show(std::string, std::string) override {}
};

// An application object on the Fleet tab with the large fleet, signed in, the view and search given.
std::unique_ptr<app::ClientApp> fleet_app(app::AppServices services, app::DeviceView view, bool searched) {
    static SilentToast toast;
    services.toast = &toast;
    services.make_engine = [](Runtime&) { return std::make_unique<IdleEngine>(); };
    services.repaint = [] {};
    services.raise_window = [](bool) {};
    services.computer_name = [] { return std::string("bancada"); };
    services.running_outside_install = [] { return true; };
    auto app = app::create_client_app(std::move(services), {});
    app->manager = Manager{"Gestora", "Empresa", "gestora@empresa.com.br"};
    app->fleet = large_fleet();
    app->tab = app::AppTab::Fleet;
    app->device_view = view;
    app->fleet_search_text = searched ? search_text : "";
    return app;
}

// A headless Dear ImGui context with the program's fonts at scale 1, for the frame's size.
class HeadlessContext {
public:
    HeadlessContext() {
        app::set_ui_scale(1.0f);
        app::build_fonts(atlas_, 1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas_.GetTexDataAsAlpha8(&pixels, &w, &h);
        ImGui::CreateContext(&atlas_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1120, 740);
        io.DeltaTime = 1.0f / 60;
        io.FontDefault = app::font(app::FontFace::Sans, app::body_text_size);
    }
    ~HeadlessContext() { ImGui::DestroyContext(); }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

private:
    ImFontAtlas atlas_;
};

app::DeviceView view_of(const benchmark::State& state) {
    return state.range(0) == 0 ? app::DeviceView::Cards : app::DeviceView::List;
}

void fleet_frame(benchmark::State& state) {
    HeadlessContext context;
    const ImGuiIO& io = ImGui::GetIO();
    const Fleet fleet = large_fleet();
    const std::string search = state.range(1) == 0 ? "" : search_text;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("parque", nullptr, ImGuiWindowFlags_NoDecoration);
        for (const auto& section : app::fleet_sections(fleet, "Empresa", search)) {
            benchmark::DoNotOptimize(app::show_device_list(section.models, view_of(state), std::nullopt));
        }
        ImGui::End();
        ImGui::Render();
    }
}
BENCHMARK(fleet_frame)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"list", "search"})->Unit(benchmark::kMillisecond);

void fleet_screen(benchmark::State& state) {
    HeadlessContext context;
    const ImGuiIO& io = ImGui::GetIO();
    auto app = fleet_app({}, view_of(state), state.range(1) != 0);
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("parque", nullptr, ImGuiWindowFlags_NoDecoration);
        app::show_fleet_screen(*app, false);
        ImGui::End();
        ImGui::Render();
    }
    app.reset();
}
BENCHMARK(fleet_screen)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"list", "search"})->Unit(benchmark::kMillisecond);

// Each iteration is one turn of the window's frame loop: the whole application frame, its drawing
// and the buffer swap.
class TimedFrames final : public app::FrameApp {
public:
    TimedFrames(benchmark::State& state, app::FrameServices& frame) : state_(state), window_(frame.window) {
        app::AppServices services;
        services.window = &frame.window;
        services.clipboard = &frame.clipboard;
        services.textures = &frame.textures;
        app_ = fleet_app(std::move(services), view_of(state), state.range(1) != 0);
    }
    void update(const app::FrameInput& frame) override {
        // The first frames build the font texture and settle the layout.
        if (++frames_ > warm_up && !state_.KeepRunning()) {
            window_.close();
            return;
        }
        app_->update(frame);
        window_.repaint_after(Duration::zero());
    }
    void on_exit() override { app_->on_exit(); }

private:
    static constexpr int warm_up = 10;
    benchmark::State& state_;
    app::WindowControl& window_;
    std::unique_ptr<app::ClientApp> app_;
    int frames_ = 0;
};

void fleet_window(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        state.SkipWithError("no DISPLAY (run it through bench/app/fleet_window_figures.sh)");
        return;
    }
    const auto ran = app::run_app_frame(app::describe_window(false), [&](app::FrameServices& frame) {
        return std::make_unique<TimedFrames>(state, frame);
    });
    if (!ran) state.SkipWithError(ran.error().c_str());
}
BENCHMARK(fleet_window)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"list", "search"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The application objects keep their settings in a folder of their own and reach nothing.
    char folder[] = "/tmp/corvane-fleet-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    ::setenv("APPDATA", folder, 1);
    ::setenv("CORVNE_SIGNAL_URL", "ws://127.0.0.1:9/signal", 1);
    ::setenv("CORVNE_PORTAL_URL", "http://127.0.0.1:9", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
