#pragma once
// A headless application for tests: Dear ImGui with the program's fonts and no window, a manual
// clock, recording stand-ins for the window, the engine, the clipboard and the toasts, and the
// settings in a private folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/client_app.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/scale.hpp"
#include "app/ui_probe.hpp"
#include "app_fakes.hpp"
#include "settings/settings_test_env.hpp"

namespace corvane::testing {

class AppTest : public SettingsTest {
protected:
    AppTest() {
        ImGui::CreateContext(&fonts());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1120, 740);
        io.DeltaTime = 1.0f / 60;
        io.FontDefault = app::font(app::FontFace::Sans, app::body_text_size);
        app::attach_probe(&probe);
    }
    ~AppTest() override {
        app.reset();
        app::attach_probe(nullptr);
        ImGui::DestroyContext();
    }

    // The program's fonts at scale 1, built once for every test.
    static ImFontAtlas& fonts() {
        static ImFontAtlas* atlas = [] {
            auto* built = new ImFontAtlas;
            app::set_ui_scale(1.0f);
            app::build_fonts(*built, 1.0f);
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            built->GetTexDataAsAlpha8(&pixels, &width, &height);
            return built;
        }();
        return *atlas;
    }

    app::AppServices services() {
        app::AppServices s;
        s.window = &window;
        s.clipboard = &clipboard;
        s.toast = &toast;
        s.textures = &textures;
        s.clock = &clock;
        s.make_engine = [record = engine](Runtime&) { return std::make_unique<RecordingEngine>(record); };
        s.make_portal = [record = portal](Runtime&) { return std::make_unique<RecordingPortal>(record); };
        s.repaint = [] {};
        s.raise_window = [](bool) {};
        s.computer_name = [] { return std::string("estacao-7"); };
        s.running_outside_install = [] { return true; };
        s.delayed_exit = [this] { ++delayed_exits; };
        s.keys_held = [this] { return held_keys; };
        return s;
    }

    app::ClientApp& start(app::AppStart how = {}) {
        app = app::create_client_app(services(), std::move(how));
        return *app;
    }

    // One frame: the update between NewFrame and the render, the probe recording what was drawn.
    void frame(std::vector<app::InputEvent> events = {}) {
        probe.begin_frame();
        ImGui::NewFrame();
        app->update(app::FrameInput{ImGui::GetIO().DisplaySize, events});
        ImGui::Render();
    }

    // Posts as the engine does: through the interface's own sink.
    void post(EngineEvent event) { forward_engine_event(app->event_sink(), std::move(event)); }
    void post(PortalEvent event) { post_portal_event(app->portal_sink(), std::move(event)); }

    ManualClock clock;
    int delayed_exits = 0;
    // What the keyboard holds, as the window system would say; none: it cannot tell.
    std::optional<HeldKeys> held_keys;
    RecordingWindow window;
    MemoryClipboard clipboard;
    RecordingToast toast;
    FakeTextures textures;
    std::shared_ptr<EngineRecord> engine = std::make_shared<EngineRecord>();
    std::shared_ptr<PortalRecord> portal = std::make_shared<PortalRecord>();
    app::UiProbe probe{temp_.path() / "probe.json"};
    std::unique_ptr<app::ClientApp> app;
};

}  // namespace corvane::testing
