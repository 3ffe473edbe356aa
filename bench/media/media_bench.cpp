// Per-frame costs of the video path at 1920×1080. Each pixel conversion runs on one thread in every
// form this processor has and with the row workers, beside libyuv's equivalent on one thread, on the
// same input. The sender's and the decoder's per-frame work report what they allocate. Then H.264
// encoding and decoding, and screen grabs under a private Xvfb, with what they allocate.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <libyuv.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "media/conversion_row_kernels.hpp"
#include "media/h264_decoder.hpp"
#include "media/h264_encoder.hpp"
#include "media/i420_row_kernels.hpp"
#include "media/linux/x11_capture.hpp"
#include "media/pixel_conversion.hpp"
#include "media/row_workers.hpp"
#include "media/video_decoder.hpp"
#include "support/xvfb.hpp"

#include "allocation_counter.hpp"

namespace corvane::media {
namespace {

constexpr std::uint32_t W = 1920, H = 1080;

// A desktop-like picture: flat panels, a gradient and a text-like stripe pattern that moves a little
// with `step`.
BgraFrame desktop(std::uint32_t step, std::uint32_t w = W, std::uint32_t h = H) {
    BgraFrame f{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &f.data[(std::size_t(y) * w + x) * 4];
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

const BgraFrame& desktop_1080p() {
    static const BgraFrame frame = desktop(0);
    return frame;
}

const BgraFrame& desktop_2160p() {
    static const BgraFrame frame = desktop(0, 2 * W, 2 * H);
    return frame;
}

const I420Frame& desktop_i420() {
    static const I420Frame picture = bgra_to_i420(desktop_1080p()).value();
    return picture;
}

I420View view_of(const I420Frame& p) {
    return {p.y.data(), p.u.data(), p.v.data(), int(p.width), int(p.width / 2), int(p.width), int(p.height)};
}

// Reports the allocations since its creation per iteration; "large" ones are of 64 KiB or more.
struct AllocationCounters {
    std::uint64_t all = bench::allocations(), large = bench::large_allocations();
    void report(benchmark::State& state) const {
        const double n = double(state.iterations());
        state.counters["allocs_per_frame"] = double(bench::allocations() - all) / n;
        state.counters["large_allocs_per_frame"] = double(bench::large_allocations() - large) / n;
    }
};

// ---- colour conversion and scaling, registered per form in main ----------------------------------

void bgra_to_i420_ours(benchmark::State& state, const I420RowKernels* kernels, bool workers) {
    const BgraFrame& frame = desktop_1080p();
    I420Frame out;
    (void)bgra_to_i420(frame, out, *kernels, workers);  // the output's storage, outside the timed loop
    state.SetLabel(kernels->name);
    for (auto _ : state) {
        auto converted = bgra_to_i420(frame, out, *kernels, workers);
        benchmark::DoNotOptimize(converted);
        benchmark::DoNotOptimize(out.y.data());
    }
}

void bgra_to_i420_libyuv(benchmark::State& state) {
    const BgraFrame& frame = desktop_1080p();
    std::vector<std::uint8_t> y(std::size_t(W) * H), u(std::size_t(W / 2) * (H / 2)), v(u.size());
    for (auto _ : state) {
        libyuv::ARGBToI420(frame.data.data(), int(W) * 4, y.data(), int(W), u.data(), int(W / 2), v.data(),
                           int(W / 2), int(W), int(H));
        benchmark::DoNotOptimize(y.data());
    }
}

void i420_to_rgba_ours(benchmark::State& state, const ConversionRowKernels* kernels, bool workers) {
    const I420View view = view_of(desktop_i420());
    std::vector<std::uint8_t> rgba;
    i420_to_rgba(view, rgba, *kernels, workers);  // the output's storage, outside the timed loop
    state.SetLabel(kernels->name);
    for (auto _ : state) {
        i420_to_rgba(view, rgba, *kernels, workers);
        benchmark::DoNotOptimize(rgba.data());
    }
}

// libyuv's ABGR is RGBA in memory order.
void i420_to_rgba_libyuv(benchmark::State& state) {
    const I420View view = view_of(desktop_i420());
    std::vector<std::uint8_t> rgba(std::size_t(W) * H * 4);
    for (auto _ : state) {
        libyuv::I420ToABGR(view.y, view.luma_stride, view.u, view.chroma_stride, view.v, view.chroma_stride,
                           rgba.data(), int(W) * 4, int(W), int(H));
        benchmark::DoNotOptimize(rgba.data());
    }
}

struct ScaleCase {
    const BgraFrame& (*source)();
    std::uint32_t width, height;
};

void downscale_ours(benchmark::State& state, ScaleCase c, const ConversionRowKernels* kernels, bool workers) {
    const BgraFrame& frame = c.source();
    BgraFrame out;
    downscale_bgra(frame, c.width, c.height, out, *kernels, workers);  // the output's storage, outside the timed loop
    state.SetLabel(kernels->name);
    for (auto _ : state) {
        downscale_bgra(frame, c.width, c.height, out, *kernels, workers);
        benchmark::DoNotOptimize(out.data.data());
    }
}

// libyuv runs its box filter only where both sides shrink by more than 2:1; at any smaller reduction
// it runs bilinear instead, whatever it is asked for.
bool libyuv_runs_box(const ScaleCase& c) {
    const BgraFrame& frame = c.source();
    return c.width * 2 < frame.width && c.height * 2 < frame.height;
}

void downscale_libyuv(benchmark::State& state, ScaleCase c, libyuv::FilterMode filter) {
    const BgraFrame& frame = c.source();
    std::vector<std::uint8_t> out(std::size_t(c.width) * c.height * 4);
    for (auto _ : state) {
        libyuv::ARGBScale(frame.data.data(), int(frame.width) * 4, int(frame.width), int(frame.height), out.data(),
                          int(c.width) * 4, int(c.width), int(c.height), filter);
        benchmark::DoNotOptimize(out.data());
    }
}

template <class Function, class... Args>
void add(const std::string& name, Function function, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), function, args...)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void register_conversions() {
    const auto i420_forms = available_i420_row_kernels();
    static std::vector<I420RowKernels> i420_kept(i420_forms.begin(), i420_forms.end());
    for (const auto& kernels : i420_kept) add(std::string("BgraToI420/one_thread/") + kernels.name, bgra_to_i420_ours, &kernels, false);
    add("BgraToI420/workers", bgra_to_i420_ours, &i420_kept.back(), true);
    add("BgraToI420/libyuv_ARGBToI420", bgra_to_i420_libyuv);

    const auto forms = available_conversion_row_kernels();
    for (const auto* kernels : forms) add(std::string("I420ToRgba/one_thread/") + kernels->name, i420_to_rgba_ours, kernels, false);
    add("I420ToRgba/workers", i420_to_rgba_ours, forms.back(), true);
    add("I420ToRgba/libyuv_I420ToABGR", i420_to_rgba_libyuv);

    const std::pair<std::string, ScaleCase> scales[] = {
        {"Downscale_1080p_to_1200x674", {desktop_1080p, 1200, 674}},
        {"Downscale_1080p_to_1536x864", {desktop_1080p, 1536, 864}},
        // The viewer's: a 1080p picture full screen on a 1080p screen, under the session's bars.
        {"Downscale_1080p_to_1730x973", {desktop_1080p, 1730, 973}},
        {"Downscale_2160p_to_1080p", {desktop_2160p, W, H}},
        {"Downscale_2160p_to_1280x720", {desktop_2160p, 1280, 720}},
    };
    // Ours beside libyuv's box filter where libyuv runs one; elsewhere libyuv's figure is a bilinear
    // filter's, named so, and no pair to ours.
    for (const auto& [name, c] : scales) {
        for (const auto* kernels : forms) add(name + "/one_thread/" + kernels->name, downscale_ours, c, kernels, false);
        add(name + "/workers", downscale_ours, c, forms.back(), true);
        if (libyuv_runs_box(c)) add(name + "/libyuv_ARGBScale_box", downscale_libyuv, c, libyuv::kFilterBox);
        else add(name + "/libyuv_ARGBScale_bilinear", downscale_libyuv, c, libyuv::kFilterBilinear);
    }
}

// What the row split alone costs: 540 empty chunks spread over the workers.
void BM_RowWorkers_Empty(benchmark::State& state) {
    for (auto _ : state) run_row_workers(540, false, [](std::uint32_t, std::uint32_t) {});
}
BENCHMARK(BM_RowWorkers_Empty)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- one frame of each video thread, with its allocations -----------------------------------------

// The sender's work between grab and encoder for a 1920×1080 screen on the limited profile.
void BM_SenderFrame_1080p_to_1200x674(benchmark::State& state) {
    const BgraFrame& frame = desktop_1080p();
    EncoderPicture picture;
    (void)picture.update(frame, 1200, 674);
    const AllocationCounters counters;
    for (auto _ : state) {
        auto converted = picture.update(frame, 1200, 674);
        benchmark::DoNotOptimize(converted);
    }
    counters.report(state);
}
BENCHMARK(BM_SenderFrame_1080p_to_1200x674)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The decoder thread's round for one unit, published to a viewer that takes every picture and hands
// its storage back; with viewer_holds:1, a viewer that takes every other picture and keeps the shown
// one until it takes the next, as a window drawing at half the decoder's rate does.
void BM_DecoderFrame_1080p(benchmark::State& state) {
    const bool viewer_holds = state.range(0) != 0;
    const auto frames = sequence(30);
    auto encoder = create_h264_encoder(H264EncoderSettings{}).value();
    std::vector<std::vector<AccessUnit>> batches;
    for (const auto& f : frames) batches.push_back({encoder.encode(f).value()});
    auto latest = std::make_shared<LatestFrame>();
    auto [requests, requests_rx] = make_unbounded_channel<KeyframeRequest>();
    ManualClock clock;  // only the keyframe-request spacing reads it
    VideoDecoderState decoder(create_h264_decoder().value(), latest, {}, std::move(requests), clock);
    std::optional<RgbaPicture> shown;
    auto round = [&](std::size_t n) {
        decoder.decode_batch(batches[n % batches.size()]);
        if (viewer_holds && n % 2 == 0) return;
        if (auto picture = latest->take()) {
            benchmark::DoNotOptimize(picture->rgba.data());
            if (!viewer_holds) return latest->recycle(std::move(*picture));
            if (shown) latest->recycle(std::move(*shown));
            shown = std::move(picture);
        }
    };
    std::size_t n = 0;
    for (; n < batches.size(); ++n) round(n);  // the decoder's own set-up, and the storage's first use
    const AllocationCounters counters;
    for (auto _ : state) round(n++);
    counters.report(state);
}
BENCHMARK(BM_DecoderFrame_1080p)->ArgName("viewer_holds")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    // Like the sender: the last picture is kept and handed back once the next one arrives.
    BgraFrame last;
    auto round = [&] {
        setup.change();
        auto outcome = (*capturer)->grab_frame(100);
        if (!outcome.ok() || outcome->kind != GrabOutcome::Kind::Frame) return false;
        (*capturer)->recycle(std::exchange(last, std::move(outcome->frame)));
        return true;
    };
    for (int i = 0; i < 2; ++i) round();  // both pictures' storage
    const AllocationCounters counters;
    for (auto _ : state) {
        if (!round()) {
            state.SkipWithError("no picture");
            break;
        }
    }
    counters.report(state);
    state.SetLabel((*capturer)->backend_name());
}
void BM_Grab1080p_XShm(benchmark::State& state) { grab_benchmark(state, true); }
void BM_Grab1080p_XGetImage(benchmark::State& state) { grab_benchmark(state, false); }
BENCHMARK(BM_Grab1080p_XShm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grab1080p_XGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::media

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    corvane::media::register_conversions();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
