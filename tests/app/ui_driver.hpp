#pragma once
// Driving the headless application like a user: clicks by label (from the probe's rectangles of the
// last frame), typing, pasting and Enter through ImGui's own input and the frame's event list.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/input_queue.hpp"
#include "app_test_env.hpp"

namespace corvane::testing {

class UiTest : public AppTest {
protected:
    UiTest() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = app::key_enter;
        io.KeyMap[ImGuiKey_V] = 'V';
        io.KeyMap[ImGuiKey_Backspace] = 259;
        io.KeyMap[ImGuiKey_A] = 'A';
        io.SetClipboardTextFn = [](void*, const char* text) { pasteboard() = text; };
        io.GetClipboardTextFn = [](void*) { return pasteboard().c_str(); };
    }

    static std::string& pasteboard() {
        static std::string text;
        return text;
    }

    const app::ProbeWidget& widget(const std::string& label) {
        const app::ProbeWidget* w = probe.find(label);
        if (w == nullptr) {
            ADD_FAILURE() << "no widget \"" << label << "\" in the last frame";
            static const app::ProbeWidget none;
            return none;
        }
        return *w;
    }
    // The last widget of that label (a dialog's button drawn over a screen's namesake).
    const app::ProbeWidget& last_widget(const std::string& label) {
        const app::ProbeWidget* found = nullptr;
        for (const auto& w : probe.widgets()) {
            if (w.label == label) found = &w;
        }
        if (found == nullptr) {
            ADD_FAILURE() << "no widget \"" << label << "\" in the last frame";
            static const app::ProbeWidget none;
            return none;
        }
        return *found;
    }
    bool shown(const std::string& label) { return probe.find(label) != nullptr; }
    static bool has_state(const app::ProbeWidget& w, const std::string& state) {
        for (const auto& s : w.state) {
            if (s == state) return true;
        }
        return false;
    }
    bool enabled(const std::string& label) { return !has_state(widget(label), "disabled"); }

    // Moves onto the widget drawn last frame, presses and releases the left button.
    void click(const std::string& label) { click_widget(widget(label)); }
    void click_widget(const app::ProbeWidget& drawn) {
        press_and_release(drawn);
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        frame();
    }
    // The same, the pointer left there: the last frame drawn is the one of the release.
    void press_and_release(const app::ProbeWidget& drawn) {
        const app::ProbeWidget w = drawn;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(w.x + w.width / 2, w.y + w.height / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

    void type(const std::string& text) {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frame();
    }

    void paste(const std::string& text) {
        pasteboard() = text;
        press_key('V', true);
    }

    // Enter, seen by ImGui and in the frame's events.
    void press_enter() { press_key(app::key_enter, false); }

    void press_key(int key, bool ctrl) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        frame({app::input_event::Key{key, 0, true, false, ctrl ? 2 : 0}});
        io.KeysDown[key] = false;
        io.KeyCtrl = false;
        frame({app::input_event::Key{key, 0, false, false, 0}});
    }

    // Frames until `done` holds, for at most `limit` (a bound for a fault, not a wait).
    template <class F>
    bool frames_until(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            frame();
            std::this_thread::yield();
        }
        return done();
    }

    // A session of this computer (as host unless told), as the engine starts it; its commands arrive
    // in session_commands.
    void open_session(SessionRole role = SessionRole::Host, LatestFrameSlot picture = nullptr) {
        auto [tx, rx] = make_unbounded_channel<SessionCommand>();
        session_commands = std::move(rx);
        SessionStart s;
        s.session_code = "111222333";
        s.commands = std::move(tx);
        s.session_id = Uuid::random();
        s.verification_code = "654321";
        s.role = role;
        s.frame = picture ? std::move(picture) : make_latest_frame_slot();
        post(EngineEvent::SessionStarted{std::move(s)});
        frame();
    }
    Receiver<SessionCommand> session_commands;

    std::vector<HostCommand> host_commands() {
        std::vector<HostCommand> out;
        std::lock_guard lock(engine->mutex);
        while (auto c = engine->host->commands.try_recv()) out.push_back(std::move(*c));
        return out;
    }
};

}  // namespace corvane::testing
