// The real window under Xvfb: a GLFW window with an OpenGL context from Mesa's llvmpipe.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/kit/fonts.hpp"
#include "app/linux/app_frame.hpp"
#include "app/linux/glfw_window.hpp"
#include "app/linux/x11_threads.hpp"
#include "app/window_description.hpp"
#include "app/window_requests.hpp"
#include "support/xvfb.hpp"

// Last: its macros (Success, None, Status…) clash with the names above.
#include <X11/Xlib.h>

extern char** environ;

namespace corvane::testing {
namespace {

// Runs a shell command to its end; what it wrote on its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Runs a program to its end; its exit code.
int run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app::init_x11_threads();
        xvfb_ = new XvfbServer(1280, 800);
    }
    static void TearDownTestSuite() { delete xvfb_; }

    static XvfbServer* xvfb_;
};

XvfbServer* WindowTest::xvfb_ = nullptr;

// An application that runs `body` each frame until it closes the window.
class TestApp final : public app::FrameApp {
public:
    using Body = std::function<void(app::FrameServices&, const app::FrameInput&, std::uint64_t frame)>;
    TestApp(app::FrameServices& services, Body body, std::function<void()> rendered = {})
        : services_(services), body_(std::move(body)), rendered_(std::move(rendered)) {}
    void update(const app::FrameInput& input) override { body_(services_, input, ++frame_); }
    void rendered() override {
        if (rendered_) rendered_();
    }

private:
    app::FrameServices& services_;
    Body body_;
    std::function<void()> rendered_;
    std::uint64_t frame_ = 0;
};

Result<void, std::string> run_window(TestApp::Body body, std::function<void()> rendered = {}) {
    return app::run_app_frame(app::describe_window(false), [&](app::FrameServices& services) {
        return std::make_unique<TestApp>(services, body, rendered);
    });
}

TEST_F(WindowTest, ARepaintAskedFromAnotherThreadWakesTheWait) {
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    {
        auto window = app::GlfwWindow::open(app::describe_window(false));
        ASSERT_TRUE(window) << window.error();
        app::window_requests().attach(&glfwPostEmptyEvent);
        (void)app::window_requests().take();
        std::thread other([] { app::request_ui_repaint(); });
        // Other events (the window's own mapping) may end a wait first; the repaint must end one.
        app::WindowRequests::Pending pending;
        while (!(pending = app::window_requests().take()).repaint) (*window)->wait(std::chrono::hours(1));
        other.join();
        EXPECT_TRUE(pending.repaint);
        app::window_requests().detach();
    }
    glfwTerminate();
}

// The key goes down and up while the UI thread is busy in a frame, so that the next frame finds both
// events at once: ImGui 1.86 alone would never see it down.
TEST_F(WindowTest, AKeyTappedBetweenFramesReachesImGui) {
    bool seen = false;
    bool released = false;
    int frames = 0;
    auto result = run_window([&](app::FrameServices& services, const app::FrameInput& input, std::uint64_t frame) {
        if (frame == 1) {
            EXPECT_EQ(run({"xdotool", "key", "--delay", "0", "Return"}), 0);
        }
        const ImGuiIO& io = ImGui::GetIO();
        seen = seen || ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false);
        // Once the release has come, the press must have been seen, in this frame at the latest.
        for (const auto& event : input.events) {
            const auto* key = std::get_if<app::input_event::Key>(&event);
            released = released || (key && key->key == GLFW_KEY_ENTER && !key->down);
        }
        if (released || ++frames > 1000) services.window.close();
        services.window.repaint_after(std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(released) << "the key never reached the window";
    EXPECT_TRUE(seen);
}

// The window owns what it copies: another client reads it, while the loop answers its request.
TEST_F(WindowTest, TextCopiedIsOnTheXClipboardAndTextCopiedElsewhereIsRead) {
    const std::string text = "Código: K7M 4QP ✓";
    std::thread reader;
    std::atomic<bool> read{false};
    std::string pasted;
    std::optional<std::string> from_elsewhere;
    std::optional<std::future<std::optional<std::string>>> reading;
    bool offered = false;
    int frames_offered = 0;
    auto result = run_window([&](app::FrameServices& services, const app::FrameInput&, std::uint64_t frame) {
        if (frame == 1) {
            EXPECT_TRUE(services.clipboard.set_text(text));
            reader = std::thread([&] {
                pasted = output_of("xclip -o -selection clipboard");
                read = true;
                app::request_ui_repaint();
            });
        }
        if (read && !offered) {
            // xclip takes the clipboard in the background, serves one request and leaves.
            EXPECT_EQ(std::system("printf 'outro texto' | xclip -i -selection clipboard -loops 1"), 0);
            offered = true;
        } else if (offered) {
            // Until xclip owns the clipboard the window still reads its own text, answering its own
            // request between frames.
            if (!reading) reading = services.clipboard.read_text();
            if (reading->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                from_elsewhere = reading->get();
                reading.reset();
                if (from_elsewhere != text || ++frames_offered > 200) services.window.close();
            }
        }
        services.window.repaint_after(std::chrono::milliseconds(50));
    });
    reader.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(pasted, text);
    EXPECT_EQ(from_elsewhere, "outro texto");
}

// A clipboard owner that never answers: the read gives up after its bounded wait, and the window draws
// frames all the while.
TEST_F(WindowTest, AClipboardOwnerThatNeverAnswersDoesNotStopTheFrames) {
    Display* owner = XOpenDisplay(nullptr);
    ASSERT_NE(owner, nullptr);
    const Window silent = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(owner, XInternAtom(owner, "CLIPBOARD", False), silent, CurrentTime);
    XSync(owner, False);

    std::optional<std::future<std::optional<std::string>>> reading;
    std::optional<std::optional<std::string>> answer;
    int frames_while_reading = 0;
    auto result = run_window([&](app::FrameServices& services, const app::FrameInput&, std::uint64_t frame) {
        if (frame == 1) reading = services.clipboard.read_text();
        if (reading->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            answer = reading->get();
            services.window.close();
        } else {
            ++frames_while_reading;
        }
        services.window.repaint_after(std::chrono::milliseconds(20));
    });
    XCloseDisplay(owner);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(answer) << "the read ends";
    EXPECT_FALSE(*answer) << "with no text";
    EXPECT_GT(frames_while_reading, 3) << "the window kept drawing";
}

// Each character in a cell of its own, in the body font, black on white; "?" last.
TEST_F(WindowTest, TheProgramsCharactersRenderAsThemselves) {
    const std::vector<std::string> characters{"ã", "ç", "é", "·", "✓", "•", "…", "–", "—", "€", "?"};
    constexpr int cell = 40, top = 20, size = 30;
    std::vector<std::vector<bool>> ink(characters.size());
    auto result = run_window(
        [&](app::FrameServices& services, const app::FrameInput& input, std::uint64_t frame) {
            ImDrawList* draw = ImGui::GetForegroundDrawList();
            draw->AddRectFilled(ImVec2(0, 0), input.display_size, IM_COL32_WHITE);
            ImFont* font = app::font(app::FontFace::Sans, 20);
            for (std::size_t i = 0; i < characters.size(); ++i)
                draw->AddText(font, size, ImVec2(float(10 + i * cell), float(top)), IM_COL32_BLACK,
                              characters[i].c_str());
            if (frame >= 2) services.window.close();
            services.window.repaint_after(Duration::zero());
        },
        [&] {
            const int height = static_cast<int>(ImGui::GetIO().DisplaySize.y);
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cell) * characters.size() * size * 4);
            // Rows from the bottom in OpenGL.
            glReadPixels(10, height - top - size, cell * static_cast<int>(characters.size()), size, GL_RGBA,
                         GL_UNSIGNED_BYTE, pixels.data());
            for (std::size_t i = 0; i < characters.size(); ++i) {
                ink[i].clear();
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < cell; ++x) {
                        const std::size_t p = (static_cast<std::size_t>(y) * cell * characters.size() + i * cell + x) * 4;
                        ink[i].push_back(pixels[p] < 128);
                    }
                }
            }
        });
    ASSERT_TRUE(result) << result.error();
    const auto& question = ink.back();
    ASSERT_NE(std::count(question.begin(), question.end(), true), 0) << "nothing was drawn";
    for (std::size_t i = 0; i + 1 < characters.size(); ++i) {
        EXPECT_NE(std::count(ink[i].begin(), ink[i].end(), true), 0) << characters[i];
        EXPECT_NE(ink[i], question) << characters[i] << " was drawn as \"?\"";
    }
}

// The remote picture's texture: its alpha bytes are ignored, and a replacement of another size
// shows whole.
TEST_F(WindowTest, AnOpaqueTextureIsReplacedInPlaceWithANewSize) {
    const auto solid = [](int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {r, g, b, 0});
        return pixels;
    };
    std::unique_ptr<app::Texture> texture;
    // The pixel at the image's centre after each frame that drew, by frame.
    std::map<std::uint64_t, std::array<std::uint8_t, 4>> samples;
    std::uint64_t current = 0;
    auto result = run_window(
        [&](app::FrameServices& services, const app::FrameInput& input, std::uint64_t frame) {
            current = frame;
            if (frame == 1)
                texture = services.textures.upload_rgba("tela-remota", solid(4, 2, 200, 30, 10), 4, 2,
                                                        app::TextureAlpha::Opaque);
            if (!texture) {
                ADD_FAILURE() << "no texture";
                services.window.close();
                return;
            }
            if (frame == 2) {
                EXPECT_TRUE(texture->replace_rgba(solid(2, 3, 10, 40, 220), 2, 3));
                EXPECT_EQ(texture->width(), 2);
                EXPECT_EQ(texture->height(), 3);
            } else if (frame == 3) {
                EXPECT_TRUE(texture->replace_rgba(solid(2, 3, 20, 180, 30), 2, 3));
            } else if (frame > 3) {
                texture.reset();
                services.window.close();
                return;
            }
            ImDrawList* draw = ImGui::GetForegroundDrawList();
            draw->AddRectFilled(ImVec2(0, 0), input.display_size, IM_COL32_WHITE);
            draw->AddImage(texture->id(), ImVec2(100, 100), ImVec2(300, 200));
            services.window.repaint_after(Duration::zero());
        },
        [&] {
            if (!texture) return;
            const int height = static_cast<int>(ImGui::GetIO().DisplaySize.y);
            std::array<std::uint8_t, 4> pixel{};
            glReadPixels(200, height - 150, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
            samples[current] = pixel;
        });
    ASSERT_TRUE(result) << result.error();
    // The first frame may come before the window is shown; the two replacements must be seen.
    ASSERT_TRUE(samples.contains(2) && samples.contains(3));
    const std::map<std::uint64_t, std::array<std::uint8_t, 3>> expected{
        {1, {200, 30, 10}}, {2, {10, 40, 220}}, {3, {20, 180, 30}}};
    for (const auto& [frame, pixel] : samples) {
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], expected.at(frame)[c], 2) << "frame " << frame << " channel " << c;
    }
}

}  // namespace
}  // namespace corvane::testing
