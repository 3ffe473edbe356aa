// One headless frame of the fleet's device list: 2000 devices in 20 groups, sectioned and searched
// (fleet_sections) and drawn (show_device_list), as cards and as table rows, with and without a search.

#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/device_list.hpp"
#include "app/fleet_screen.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/scale.hpp"

namespace {

using namespace corvane;

Fleet large_fleet() {
    Fleet fleet;
    for (int g = 0; g < 20; ++g) fleet.groups.push_back({"g" + std::to_string(g), "Grupo " + std::to_string(g), 100});
    for (int i = 0; i < 2000; ++i) {
        Device d;
        d.device_id = "d" + std::to_string(i);
        d.name = "Estação de trabalho " + std::to_string(i);
        d.code = std::to_string(100000000 + i * 37);
        d.online = i % 3 == 0 ? 1 : 0;
        d.group_id = "g" + std::to_string(i % 20);
        d.os = "Windows 11 Pro";
        fleet.devices.push_back(std::move(d));
    }
    return fleet;
}

void fleet_frame(benchmark::State& state) {
    ImFontAtlas atlas;
    app::set_ui_scale(1.0f);
    app::build_fonts(atlas, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
    ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1120, 740);
    io.DeltaTime = 1.0f / 60;
    io.FontDefault = app::font(app::FontFace::Sans, app::body_text_size);

    const Fleet fleet = large_fleet();
    const auto view = state.range(0) == 0 ? app::DeviceView::Cards : app::DeviceView::List;
    const std::string search = state.range(1) == 0 ? "" : "estação 1";
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("parque", nullptr, ImGuiWindowFlags_NoDecoration);
        for (const auto& section : app::fleet_sections(fleet, "Empresa", search)) {
            benchmark::DoNotOptimize(app::show_device_list(section.models, view, std::nullopt));
        }
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext();
}
BENCHMARK(fleet_frame)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"list", "search"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
