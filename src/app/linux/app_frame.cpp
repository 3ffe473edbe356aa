#include "app/linux/app_frame.hpp"

#include <exception>
#include <string>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "app/frame_timers.hpp"
#include "app/kit/fonts.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/theme.hpp"
#include "app/linux/gl_textures.hpp"
#include "app/linux/glfw_clipboard.hpp"
#include "app/linux/glfw_window.hpp"
#include "app/text_field_paste.hpp"
#include "app/ui_probe.hpp"
#include "app/window_requests.hpp"

namespace corvane::app {

namespace {

std::string last_glfw_error;

// GLFW for the life of one frame run.
class GlfwLibrary {
public:
    GlfwLibrary() {
        glfwSetErrorCallback([](int, const char* text) { last_glfw_error = text; });
        ok_ = glfwInit() == GLFW_TRUE;
    }
    ~GlfwLibrary() {
        if (ok_) glfwTerminate();
    }
    GlfwLibrary(const GlfwLibrary&) = delete;
    GlfwLibrary& operator=(const GlfwLibrary&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Dear ImGui on the window, with the fonts and the theme at the window's scale.
class ImGuiOnWindow {
public:
    explicit ImGuiOnWindow(GlfwWindow& window) : window_(window) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        rescale(scale_wanted());
        // After our callbacks, so that the backend chains to them.
        ImGui_ImplGlfw_InitForOpenGL(window.handle(), true);
        ImGui_ImplOpenGL3_Init("#version 130");
    }
    ~ImGuiOnWindow() {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    ImGuiOnWindow(const ImGuiOnWindow&) = delete;
    ImGuiOnWindow& operator=(const ImGuiOnWindow&) = delete;

    // Rebuilds fonts and theme when the window moved to a screen of another scale.
    void follow_scale() {
        const float wanted = scale_wanted();
        if (wanted == ui_scale()) return;
        rescale(wanted);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

private:
    float scale_wanted() const { return ui_scale_override().value_or(window_.content_scale()); }

    static void rescale(float scale) {
        set_ui_scale(scale);
        build_fonts(*ImGui::GetIO().Fonts, scale);
        ImGui::GetIO().FontDefault = font(FontFace::Sans, body_text_size);
        apply_theme(ImGui::GetStyle(), scale);
    }

    GlfwWindow& window_;
};

// Runs frames until the window closes.
void run_loop(GlfwWindow& window, ImGuiOnWindow& imgui, TextFieldPaste& paste, FrameApp& app, UiProbe* probe) {
    ImGuiIO& io = ImGui::GetIO();
    std::uint64_t frame_number = 0;
    window.repaint_after(Duration::zero());
    while (true) {
        window.wait(frame_interval);
        window.apply(window_requests().take());
        imgui.follow_scale();

        window.frame_started();
        ImGui_ImplOpenGL3_NewFrame();
        // The font texture is on the GPU now (made by the first NewFrame, or anew after a rescale):
        // the atlas's own copy of its pixels is not needed.
        io.Fonts->ClearTexData();
        ImGui_ImplGlfw_NewFrame();
        const KeyModifiers held = window.input().begin_frame(std::span<bool>(io.KeysDown, IM_ARRAYSIZE(io.KeysDown)));
        io.KeyCtrl = held.ctrl;
        io.KeyShift = held.shift;
        io.KeyAlt = held.alt;
        io.KeySuper = held.super;
        paste.deliver();
        ImGui::NewFrame();
        if (probe) probe->begin_frame();
        const auto& events = window.input().frame_events();
        app.update(FrameInput{io.DisplaySize, events});
        if (window.drawable()) {
            ImGui::Render();
            glViewport(0, 0, static_cast<GLsizei>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                       static_cast<GLsizei>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
            const ImVec4 clear = ClientApp::clear_colour();
            glClearColor(clear.x, clear.y, clear.z, clear.w);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            app.rendered();
            glfwSwapBuffers(window.handle());
        } else {
            ImGui::EndFrame();
        }
        ++frame_number;
        if (probe) probe->end_frame(frame_number, io.DisplaySize);
        // Input often needs one more frame to show its effect (a released button, a hover).
        if (!events.empty()) window.repaint_after(Duration::zero());
        if (window.close_requested()) break;
    }
}

}  // namespace

Result<void, std::string> run_app_frame(const WindowDescription& description, const FrameAppFactory& make_app) {
    GlfwLibrary glfw;
    if (!glfw.ok()) return fail("GLFW não iniciou: " + last_glfw_error);
    auto opened = GlfwWindow::open(description);
    if (!opened) return fail(opened.error() + ": " + last_glfw_error);
    GlfwWindow& window = **opened;
    // From now on other threads may ask for the window: what they ask waits for the first frame.
    window_requests().attach(&glfwPostEmptyEvent);
    ImGuiOnWindow imgui(window);
    GlTextures textures;
    GlfwClipboard clipboard(window.handle());
    // Ctrl+V in text fields reads the clipboard off the UI thread, as the screens do.
    TextFieldPaste paste(clipboard);
    paste.install();
    FrameServices services{window, textures, clipboard, glfwGetX11Window(window.handle())};

    std::unique_ptr<FrameApp> app;
    try {
        app = make_app(services);
    } catch (const std::exception& error) {
        window_requests().detach();
        return fail(std::string(error.what()));
    }
    auto probe = UiProbe::from_environment();
    attach_probe(probe ? &*probe : nullptr);

    std::string failure;
    try {
        run_loop(window, imgui, paste, *app, probe ? &*probe : nullptr);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // What is left to end (an open session, the WebRTC stack's start-up load) ends after the window has gone.
    window.hide();
    if (failure.empty()) app->on_exit();
    app.reset();
    attach_probe(nullptr);
    window_requests().detach();
    if (!failure.empty()) return fail(std::move(failure));
    return {};
}

}  // namespace corvane::app
