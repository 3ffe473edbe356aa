// Per-frame costs of the video path at 1920×1080: colour conversion (against libyuv), H.264 encoding
// and decoding, and screen grabs under a private Xvfb.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <libyuv.h>

#include <memory>

#include "media/h264_decoder.hpp"
#include "media/h264_encoder.hpp"
#include "media/i420_row_kernels.hpp"
#include "media/linux/x11_capture.hpp"
#include "media/pixel_conversion.hpp"
#include "media/row_workers.hpp"
#include "support/xvfb.hpp"

namespace corvane::media {
namespace {

constexpr std::uint32_t W = 1920, H = 1080;

// A desktop-like picture: flat panels, a gradient and a text-like stripe pattern that moves a little
// with `step`.
BgraFrame desktop(std::uint32_t step) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(W) * H * 4), W, H};
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            auto* p = &f.data[(std::size_t(y) * W + x) * 4];
            if (x < 300) {
                p[0] = 60, p[1] = 40, p[2] = 30;
            } else if (y > 200 && y < 700 && x > 400 && x < 1500) {
                const bool ink = ((x + step * 3) % 9 < 2) && (y % 18 < 12);
                p[0] = p[1] = p[2] = ink ? 20 : 245;
            } else {
                p[0] = std::uint8_t(x / 8), p[1] = std::uint8_t(y / 5), p[2] = 128;
            }
            p[3] = 255;
        }
    return f;
}

void BM_BgraToI420_Corvane(benchmark::State& state) {
    const BgraFrame frame = desktop(0);
    for (auto _ : state) {
        auto out = bgra_to_i420(frame);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BgraToI420_Corvane)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same row loops on the calling thread alone: the cost per core.
void BM_BgraToI420_Corvane_OneThread(benchmark::State& state) {
    const BgraFrame frame = desktop(0);
    const I420RowKernels& kernels = i420_row_kernels();
    state.SetLabel(kernels.name);
    for (auto _ : state) {
        std::vector<std::uint8_t> y(std::size_t(W) * H), u(std::size_t(W / 2) * (H / 2)), v(u.size());
        for (std::uint32_t cy = 0; cy < H / 2; ++cy) {
            const std::uint8_t* top = &frame.data[std::size_t(2 * cy) * W * 4];
            kernels.luma(top, &y[std::size_t(2 * cy) * W], W);
            kernels.luma(top + W * 4, &y[std::size_t(2 * cy + 1) * W], W);
            kernels.chroma(top, top + W * 4, &u[std::size_t(cy) * (W / 2)], &v[std::size_t(cy) * (W / 2)], W / 2);
        }
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_BgraToI420_Corvane_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BgraToI420_Libyuv(benchmark::State& state) {
    const BgraFrame frame = desktop(0);
    for (auto _ : state) {
        // The same allocations as ours, so that only the conversion differs.
        std::vector<std::uint8_t> y(std::size_t(W) * H), u(std::size_t(W / 2) * (H / 2)), v(u.size());
        libyuv::ARGBToI420(frame.data.data(), int(W) * 4, y.data(), int(W), u.data(), int(W / 2), v.data(),
                           int(W / 2), int(W), int(H));
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_BgraToI420_Libyuv)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the row split alone costs: 540 empty chunks spread over the workers.
void BM_RowWorkers_Empty(benchmark::State& state) {
    for (auto _ : state) run_row_workers(540, false, [](std::uint32_t, std::uint32_t) {});
}
BENCHMARK(BM_RowWorkers_Empty)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_I420ToRgba_Corvane(benchmark::State& state) {
    const I420Frame picture = bgra_to_i420(desktop(0)).value();
    const I420View view{picture.y.data(), picture.u.data(), picture.v.data(), int(W), int(W / 2), int(W), int(H)};
    for (auto _ : state) benchmark::DoNotOptimize(i420_to_rgba(view));
}
BENCHMARK(BM_I420ToRgba_Corvane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Downscale_Corvane_1200x674(benchmark::State& state) {
    const BgraFrame frame = desktop(0);
    for (auto _ : state) benchmark::DoNotOptimize(downscale_bgra(frame, 1200, 674));
}
BENCHMARK(BM_Downscale_Corvane_1200x674)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<I420Frame> sequence(std::uint32_t count) {
    std::vector<I420Frame> frames;
    for (std::uint32_t i = 0; i < count; ++i) frames.push_back(bgra_to_i420(desktop(i)).value());
    return frames;
}

void BM_Encode1080p(benchmark::State& state) {
    const auto frames = sequence(30);
    auto encoder = create_h264_encoder(H264EncoderSettings{}).value();
    for (int i = 0; i < 3; ++i) (void)encoder.encode(frames[std::size_t(i)]);  // set-up and thread switch
    std::size_t n = 3, bytes = 0;
    for (auto _ : state) {
        auto unit = encoder.encode(frames[n++ % frames.size()]);
        bytes += unit->data.size();
    }
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_Encode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decode1080p(benchmark::State& state) {
    const auto frames = sequence(30);
    auto encoder = create_h264_encoder(H264EncoderSettings{}).value();
    std::vector<AccessUnit> units;
    for (const auto& f : frames) units.push_back(encoder.encode(f).value());
    auto decoder = create_h264_decoder().value();
    std::size_t n = 0;
    for (auto _ : state) {
        // The sequence starts with an IDR picture, so it can be played again from its start.
        auto decoded = decoder.decode(units[n++ % units.size()]);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_Decode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1920×1080 Xvfb with a small window whose colour changes before every grab, so that every grab
// reads the whole screen.
struct GrabSetup {
    corvane::testing::XvfbServer server{int(W), int(H), 24};
    Display* display = XOpenDisplay(server.display().c_str());
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 8, 8, 0, 0, 0);
    unsigned long colour = 0;
    GrabSetup() {
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~GrabSetup() { XCloseDisplay(display); }
    void change() {
        XSetWindowBackground(display, window, colour++ & 0xFFFFFF);
        XClearWindow(display, window);
        XSync(display, False);
    }
};

void grab_benchmark(benchmark::State& state, bool shm) {
    GrabSetup setup;
    auto capturer = make_x11_screen_capture(X11CaptureOptions{shm, {}})->open_capturer(0);
    if (!capturer.ok()) {
        state.SkipWithError(capturer.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        setup.change();
        auto outcome = (*capturer)->grab_frame(100);
        if (!outcome.ok() || outcome->kind != GrabOutcome::Kind::Frame) {
            state.SkipWithError("no picture");
            break;
        }
    }
    state.SetLabel((*capturer)->backend_name());
}
void BM_Grab1080p_XShm(benchmark::State& state) { grab_benchmark(state, true); }
void BM_Grab1080p_XGetImage(benchmark::State& state) { grab_benchmark(state, false); }
BENCHMARK(BM_Grab1080p_XShm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grab1080p_XGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::media

BENCHMARK_MAIN();
