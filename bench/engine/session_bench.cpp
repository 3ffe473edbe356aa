// A whole session at 1920×1080: the host is an engine driver process whose screen is an Xvfb of this
// program, the guest runs in this process (so that its LatestFrame is watched directly), both reach
// each other through the local signalling service, all inside a private network namespace with ICE on
// loopback addresses. Measured: connect to the first decoded picture; glass to glass (a change painted
// on the host's screen until the guest's LatestFrame shows it), idle and under a moving workload; the
// pictures delivered per second; CPU, wire rate and memory of each side; input latency (a guest
// pointer command until the host's X pointer moved); the host's traffic on a still screen, by kind of
// datagram, on a busy and on a plain desktop; the keyframes the host sends per loss on the link; and,
// to see where time goes, the host's and the guest's per-picture stages on the same screen.

#include <benchmark/benchmark.h>

#include <gtest/gtest.h>  // the driver fixture reports through it

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "driver_process.hpp"
#include "engine/default_engine_services.hpp"
#include "engine/guest_connect_task.hpp"
#include "media/h264_decoder.hpp"
#include "media/h264_encoder.hpp"
#include "media/pixel_conversion.hpp"
#include "media/screen_capture.hpp"
#include "media/video_decoder.hpp"
#include "media/media_test_util.hpp"
#include "process_figures.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "transport/signal_service_process.hpp"
#include "webrtc/private_network.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::testing {
namespace {

using SteadyTime = std::chrono::steady_clock;
constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
// The marker: a square whose colour the benchmark flips; the guest's picture is sampled at its centre.
constexpr int marker_x = 40, marker_y = 40, marker_side = 64;
constexpr unsigned long marker_colours[2] = {0x101010, 0xF0F0F0};

double ms(SteadyTime::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using corvane::bench::cpu_seconds;
using corvane::bench::percentile;

using corvane::bench::memory_mib;

// A desktop that keeps moving: rows of "text" scrolling in a large window and a box travelling over it,
// repainted 30 times a second from its own X connection.
class MovingWorkload {
public:
    explicit MovingWorkload(const std::string& display) : display_(display) {}
    ~MovingWorkload() { stop(); }

    void start() {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // The painter thread's CPU seconds, so that the guest's share of this process leaves it out.
    double cpu() const { return tid_ ? cpu_seconds("/proc/self/task/" + std::to_string(tid_) + "/stat") : 0; }

private:
    void run() {
        tid_ = static_cast<pid_t>(::gettid());
        Display* x = XOpenDisplay(display_.c_str());
        if (x == nullptr) return;
        const int w = 1280, h = 720;
        Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 400, 200, w, h, 0, 0, 0xFFFFFF);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(x, window, CWOverrideRedirect, &attributes);
        XMapWindow(x, window);
        GC gc = XCreateGC(x, window, 0, nullptr);
        const auto start = SteadyTime::now();
        for (int frame = 0; running_; ++frame) {
            XSetForeground(x, gc, 0xFFFFFF);
            XFillRectangle(x, window, gc, 0, 0, w, h);
            const int scroll = (frame * 3) % 24;
            for (int row = 0; row * 24 - scroll < h; ++row) {
                const int y = row * 24 - scroll + 6;
                const int line = row + frame * 3 / 24;
                for (int word = 0; word < 12; ++word) {
                    const int length = 30 + ((line * 7 + word * 13) % 50);
                    XSetForeground(x, gc, ((line * 37 + word * 91) % 5 == 0) ? 0x2050C0 : 0x303030);
                    XFillRectangle(x, window, gc, 20 + word * 100, y, length, 11);
                }
            }
            XSetForeground(x, gc, 0xE04020);
            XFillRectangle(x, window, gc, (frame * 9) % (w - 200), h / 2 + int(120 * std::sin(frame / 9.0)), 200, 120);
            XSync(x, False);
            std::this_thread::sleep_until(start + (frame + 1) * std::chrono::microseconds(33333));
        }
        XDestroyWindow(x, window);
        XCloseDisplay(x);
    }

    std::string display_;
    std::atomic<bool> running_{false};
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

// A still desktop as a screen-sized window whose background the server repaints by itself: busy (a
// page of noisy text and a photograph-like area, so that a full picture costs the encoder what a busy
// user's desktop does) or plain (a page of text on a flat background, as an ordinary desktop).
Window make_desktop(Display* x, bool busy) {
    const int w = screen_width, h = screen_height;
    media::BgraFrame picture = media::testing::desktop_picture(w, h, busy);
    XImage* image = XCreateImage(x, DefaultVisual(x, DefaultScreen(x)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(picture.data.data()), w, h, 32, 0);
    Pixmap pixmap = XCreatePixmap(x, DefaultRootWindow(x), w, h, 24);
    GC gc = XCreateGC(x, pixmap, 0, nullptr);
    XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, w, h);
    image->data = nullptr;  // the pixels belong to the picture
    XDestroyImage(image);
    XFreeGC(x, gc);
    Window desktop = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, w, h, 0, 0, 0);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    XChangeWindowAttributes(x, desktop, CWOverrideRedirect | CWBackPixmap, &attributes);
    XFreePixmap(x, pixmap);
    return desktop;
}

// Where the host's bytes go, by the first bytes of each datagram it sends: RTP by payload type (the
// guest offers H.264 as 102 and 127, Opus as 111; the rest is retransmission), RTCP, DTLS (the data
// channels) and STUN. Named counters of a table of their own, beside the firewall's.
class WireClasses {
public:
    static constexpr const char* names[] = {"video", "audio", "retransmission", "rtcp", "data_channel", "stun"};
    static constexpr std::size_t retransmission = 2;

    WireClasses() {
        const std::string from = "ip saddr 127.0.0.2 meta l4proto udp ";
        const std::string rtp = "@th,64,2 2 ";
        const char* matches[] = {"@th,73,7 { 102, 127 }", "@th,73,7 111", "@th,73,7 != { 72-78, 102, 111, 127 }",
                                 "@th,73,7 72-78", nullptr, nullptr};
        ok_ = run_nft("add table inet corvane_wire") &&
              run_nft("add chain inet corvane_wire in '{ type filter hook input priority -1; }'");
        for (std::size_t i = 0; ok_ && i < std::size(names); ++i) {
            std::string match = matches[i] ? rtp + matches[i] : (i == 4 ? "@th,64,8 20-63" : "@th,64,2 0");
            ok_ = run_nft(std::string("add counter inet corvane_wire ") + names[i]) &&
                  run_nft("add rule inet corvane_wire in " + from + match + " counter name " + names[i]);
        }
    }
    ~WireClasses() { run_nft("delete table inet corvane_wire"); }

    bool ok() const { return ok_; }
    // The bytes each class has counted so far, in the order of `names`.
    std::vector<std::uint64_t> bytes() const {
        std::vector<std::uint64_t> out;
        for (const char* name : names) {
            std::istringstream listing(nft_output(std::string("list counter inet corvane_wire ") + name));
            std::uint64_t n = 0;
            for (std::string word; listing >> word;)
                if (word == "bytes" && listing >> n) break;
            out.push_back(n);
        }
        return out;
    }

private:
    bool ok_ = false;
};

// A loss on the link while it lives: the host's RTP datagrams of one kind (all of them, or only the
// retransmissions) are dropped. Each kind has a table of its own, so that both can live at once.
class RtpLoss {
public:
    enum class Kind { All, Retransmissions };
    explicit RtpLoss(Kind kind)
        : table_(kind == Kind::All ? "inet corvane_loss_all" : "inet corvane_loss_retransmissions") {
        const std::string rtp = "ip saddr 127.0.0.2 meta l4proto udp @th,64,2 2 ";
        ok_ = run_nft("add table " + table_) &&
              run_nft("add chain " + table_ + " in '{ type filter hook input priority -2; }'") &&
              run_nft("add rule " + table_ + " in " + rtp +
                      (kind == Kind::All ? "@th,73,7 != 72-78" : "@th,73,7 != { 72-78, 102, 111, 127 }") + " drop");
    }
    ~RtpLoss() { run_nft("delete table " + table_); }
    bool ok() const { return ok_; }

private:
    std::string table_;
    bool ok_ = false;
};

// The guest side of the engine in this process: a connect attempt, its session, and what it posts.
class InProcessGuest {
public:
    InProcessGuest() : services_(default_engine_services(runtime_, RtcPeerOptions{{"127.0.0.1"}})) {
        auto [tx, rx] = make_unbounded_channel<EngineEvent>();
        events_ = std::move(rx);
        // Notified under the lock, so that a waiter between its check and its wait misses nothing.
        sink_ = make_engine_event_sink(
            std::move(tx),
            [this] {
                std::lock_guard lock(mutex_);
                const auto now = SteadyTime::now();
                if (last_repaint_) longest_gap_ = std::max(longest_gap_, now - *last_repaint_);
                last_repaint_ = now;
                repainted_.notify_all();
            },
            [](bool) {});
        pump_ = std::thread([this] { pump(); });
    }
    ~InProcessGuest() {
        end();
        sink_ = {};
        stop_ = true;
        pump_.join();
        runtime_.shutdown();
    }

    void connect(const std::string& code, const std::string& access_code) {
        auto [cancel_tx, cancel_rx] = make_oneshot<CancelSignal>();
        cancel_.emplace(std::move(cancel_tx));
        runtime_.spawn(run_guest_connect_task(
            GuestConnectInputs{code, std::nullopt, access_code, sink_, busy_, std::move(cancel_rx)}, services_));
    }

    // Waits until the first picture after `generation` is published and satisfies `ready`; the time
    // it was seen, or none after `limit`.
    std::optional<SteadyTime::time_point> wait_for_picture(const std::function<bool(const media::RgbaPicture&)>& ready,
                                                           std::chrono::milliseconds limit) {
        const auto deadline = SteadyTime::now() + limit;
        std::unique_lock lock(mutex_);
        while (SteadyTime::now() < deadline) {
            if (frame_) {
                // Handed back as a viewer does, so that the decoder refills it instead of a new buffer.
                if (auto picture = frame_->take()) {
                    const bool shown = ready(*picture);
                    frame_->recycle(std::move(*picture));
                    if (shown) return SteadyTime::now();
                }
            }
            repainted_.wait_until(lock, deadline);
        }
        return std::nullopt;
    }

    bool wait_started(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return frame_ != nullptr; });
    }
    std::optional<SteadyTime::time_point> started_at() {
        std::lock_guard lock(mutex_);
        return started_at_;
    }
    std::optional<SteadyTime::time_point> first_video_at() {
        std::lock_guard lock(mutex_);
        return first_video_at_;
    }
    // The longest time between two published pictures since the last call.
    double take_longest_gap_ms() {
        std::lock_guard lock(mutex_);
        const double longest = ms(longest_gap_);
        longest_gap_ = {};
        last_repaint_.reset();
        return longest;
    }
    std::uint64_t pictures() {
        std::lock_guard lock(mutex_);
        return frame_ ? frame_->generation() : 0;
    }
    void send(SessionCommand command) {
        std::lock_guard lock(mutex_);
        (void)commands_.try_send(std::move(command));
    }
    // Ends the session (if any) and waits for its end and the attempt's.
    void end() {
        {
            std::lock_guard lock(mutex_);
            if (!frame_) return;
        }
        send(SessionCommand::EndByUser{});
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !busy_->load() && finished_; });
        frame_.reset();
        commands_.reset();
        started_at_.reset();
        first_video_at_.reset();
        finished_ = false;
        cancel_.reset();
    }

private:
    void pump() {
        while (!stop_) {
            auto event = events_.recv_blocking_for(std::chrono::milliseconds(100));
            if (!event) continue;
            std::lock_guard lock(mutex_);
            if (auto* started = std::get_if<EngineEvent::SessionStarted>(&event->value)) {
                frame_ = started->start.frame;
                commands_ = started->start.commands;
                started_at_ = SteadyTime::now();
            } else if (auto* session = std::get_if<EngineEvent::Session>(&event->value)) {
                if (std::holds_alternative<SessionEvent::RemoteVideoStarted>(session->event.value))
                    first_video_at_ = SteadyTime::now();
            } else if (std::holds_alternative<EngineEvent::GuestFinished>(event->value)) {
                finished_ = true;
            }
            changed_.notify_all();
        }
    }

    Runtime runtime_{4};
    EngineServices services_;
    EngineEventSink sink_;
    Receiver<EngineEvent> events_;
    SessionBusyFlag busy_ = make_session_busy_flag();
    std::optional<OneshotSender<CancelSignal>> cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable repainted_;
    LatestFrameSlot frame_;
    Sender<SessionCommand> commands_;
    std::optional<SteadyTime::time_point> started_at_;
    std::optional<SteadyTime::time_point> first_video_at_;
    std::optional<SteadyTime::time_point> last_repaint_;
    SteadyTime::duration longest_gap_{};
    bool finished_ = false;
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

// Everything both sides need, built once for all benchmarks.
class Rig {
public:
    static Rig& get() {
        static Rig rig;
        return rig;
    }

    bool ok() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

    // Starts a session; the time from the guest's connect to its first decoded picture.
    std::optional<double> connect() {
        const auto begin = SteadyTime::now();
        guest_.connect(support_id_, access_code_);
        const Json request = host_->wait_for("IncomingRequest");

        host_->send({{"command", "decide"},
                     {"requestId", request["requestId"]},
                     {"accept", true},
                     {"permissions", {{"control", true}}}});
        host_->wait_for("SessionStarted");
        if (!guest_.wait_started(std::chrono::seconds(10))) return std::nullopt;
        auto first = guest_.wait_for_picture([](const media::RgbaPicture&) { return true; }, std::chrono::seconds(10));
        if (!first) return std::nullopt;
        connect_started_ms_ = ms(*guest_.started_at() - begin);
        connect_first_video_ms_ = guest_.first_video_at() ? ms(*guest_.first_video_at() - begin) : 0;
        return ms(*first - begin);
    }
    void end() {
        const std::size_t from = host_->history().size();
        guest_.end();
        // The host's end, its new code and its registration come from two tasks, in any order.
        host_after(from, "SessionEnded", [](const Json&) { return true; });
        access_code_ = host_after(from, "AccessCodeChanged", [](const Json&) { return true; }).value("code", "");
        host_after(from, "HostPresence", [](const Json& l) { return l.contains("code"); });
        in_session_ = false;
    }
    // A host line read after the first `from` lines, or the next one to come.
    Json host_after(std::size_t from, const std::string& event, const std::function<bool(const Json&)>& match) {
        const auto& seen = host_->history();
        for (std::size_t i = from; i < seen.size(); ++i) {
            if (seen[i].value("event", "") == event && match(seen[i])) return seen[i];
        }
        return host_->wait_for(event, match);
    }
    bool ensure_session() {
        if (in_session_) return true;
        in_session_ = connect().has_value();
        return in_session_;
    }

    // The host's screen shows the busy desktop (as at the start) or the plain one, the marker on top.
    void show_desktop(bool busy) {
        XMapRaised(x_, busy ? busy_desktop_ : plain_desktop_);
        XUnmapWindow(x_, busy ? plain_desktop_ : busy_desktop_);
        XRaiseWindow(x_, marker_);
        XSync(x_, False);
    }
    // The keyframes the host has sent at the guest's request so far, as its log tells.
    std::size_t host_keyframes_for_guest() const {
        std::ifstream log(host_dir_.path() / "Corvane" / "corvane.log");
        std::size_t count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find("vídeo: quadro-chave enviado a pedido do convidado") != std::string::npos;
        return count;
    }

    // Flips the marker; the time the change was on the host's screen.
    SteadyTime::time_point flip_marker() {
        marker_state_ ^= 1;
        XSetWindowBackground(x_, marker_, marker_colours[marker_state_]);
        XClearWindow(x_, marker_);
        XSync(x_, False);
        return SteadyTime::now();
    }
    bool marker_shown(const media::RgbaPicture& p) const {
        if (p.width != std::uint32_t(screen_width)) return false;
        const std::size_t i = (std::size_t(marker_y + marker_side / 2) * p.width + marker_x + marker_side / 2) * 4;
        const int want = marker_state_ ? 0xF0 : 0x10;
        return std::abs(int(p.rgba[i]) - want) < 40 && std::abs(int(p.rgba[i + 1]) - want) < 40;
    }

    // Glass to glass over `changes` flips, each `gap(i)` after the previous one was seen: the latencies
    // in milliseconds.
    std::vector<double> glass_to_glass(int changes, const std::function<std::chrono::milliseconds(int)>& gap) {
        std::vector<double> latencies;
        for (int i = 0; i < changes; ++i) {
            std::this_thread::sleep_for(gap(i));
            const auto painted = flip_marker();
            auto seen = guest_.wait_for_picture([this](const media::RgbaPicture& p) { return marker_shown(p); },
                                                std::chrono::seconds(3));
            if (seen) latencies.push_back(ms(*seen - painted));
        }
        return latencies;
    }

    // Guest pointer command until the host's X pointer is there.
    std::vector<double> input_latency(int moves) {
        std::vector<double> latencies;
        for (int i = 0; i < moves; ++i) {
            const double fx = 0.2 + 0.6 * ((i * 7) % 10) / 10.0, fy = 0.3 + 0.4 * (i % 2);
            const int want_x = int(fx * screen_width), want_y = int(fy * screen_height);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const auto sent = SteadyTime::now();
            guest_.send(SessionCommand::Input{WireInput::Pointer{fx, fy}});
            const auto deadline = sent + std::chrono::seconds(2);
            while (SteadyTime::now() < deadline) {
                Window root = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned mask = 0;
                XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rx, &ry, &wx, &wy, &mask);
                if (std::abs(rx - want_x) <= 1 && std::abs(ry - want_y) <= 1) {
                    latencies.push_back(ms(SteadyTime::now() - sent));
                    break;
                }
            }
        }
        return latencies;
    }

    InProcessGuest& guest() { return guest_; }
    DriverProcess& host() { return *host_; }
    Firewall& firewall() { return firewall_; }
    const std::string& display() const { return xvfb_->display(); }
    double connect_started_ms() const { return connect_started_ms_; }
    double connect_first_video_ms() const { return connect_first_video_ms_; }
    pid_t xvfb_pid() const { return xvfb_->pid(); }

private:
    Rig() {
        if (!in_private_network()) {
            problem_ = "no private network namespace: " + private_network_problem();
            return;
        }
        // Both sides start as in a new home folder, whose GStreamer registry does not exist yet; each
        // loads the stack at start-up, as the programs do.
        ::setenv("XDG_CACHE_HOME", cache_dir_.path().c_str(), 1);
        preload_ = preload_rtc_stack();
        xvfb_.emplace(screen_width, screen_height, 24);
        x_ = XOpenDisplay(xvfb_->display().c_str());
        busy_desktop_ = make_desktop(x_, true);
        plain_desktop_ = make_desktop(x_, false);
        XMapWindow(x_, busy_desktop_);
        marker_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), marker_x, marker_y, marker_side, marker_side, 0, 0,
                                      marker_colours[0]);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(x_, marker_, CWOverrideRedirect, &attributes);
        XMapWindow(x_, marker_);
        XSync(x_, False);
        if (!firewall_.ok() || !firewall_.add("ip saddr 127.0.0.2 meta l4proto udp counter")) {
            problem_ = "nftables is needed to count the bytes on the wire";
            return;
        }
        std::filesystem::create_directories(host_dir_.path() / "Corvane");
        std::ofstream(host_dir_.path() / "Corvane" / "settings.json")
            << Json{{"deviceId", Uuid::random().to_string()}}.dump();
        host_.emplace(host_dir_.path(), "Bancada", service_.url(), std::vector<std::string>{"--ice-address", "127.0.0.2"});
        access_code_ = host_->wait_for("AccessCodeChanged").value("code", "");
        support_id_ = host_->wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }).value("code", "");
        // The guest in this process reaches the same local service.
        ::setenv("APPDATA", guest_dir_.path().c_str(), 1);
        ::setenv("CORVNE_SIGNAL_URL", service_.url().c_str(), 1);
    }

    std::string problem_;
    RtcStackPreload preload_;
    std::optional<XvfbServer> xvfb_;
    Display* x_ = nullptr;
    Window busy_desktop_ = 0, plain_desktop_ = 0;
    Window marker_ = 0;
    int marker_state_ = 0;
    Firewall firewall_;
    SignalServiceProcess service_;
    TempDir cache_dir_;
    TempDir host_dir_;
    TempDir guest_dir_;
    std::optional<DriverProcess> host_;
    InProcessGuest guest_;
    std::string support_id_;
    std::string access_code_;
    bool in_session_ = false;
    double connect_started_ms_ = 0;
    double connect_first_video_ms_ = 0;
};

// The rig, or none when it cannot be built (the benchmark is then skipped with the reason).
Rig* rig_or_skip(benchmark::State& state) {
    Rig& rig = Rig::get();
    if (rig.ok()) return &rig;
    state.SkipWithError(rig.problem().c_str());
    return nullptr;
}

// The rig with a session running, or none (skipped).
Rig* session_or_skip(benchmark::State& state) {
    Rig* rig = rig_or_skip(state);
    if (rig == nullptr) return nullptr;
    if (rig->ensure_session()) return rig;
    state.SkipWithError("no session");
    return nullptr;
}

// Connect (the guest's connect command, consent given at once by the benchmark) to the guest's first
// decoded picture, after a first connect in a new home folder (its time is the cold_ms counter). Counters: the time to the session's start and to the first received video frame,
// and the host's memory growth per ended session.
// The first connect comes as soon as a person could have typed the ID and the access code after both
// programs started; the start-up load of each side runs meanwhile, as it would.
constexpr auto typing_time = std::chrono::seconds(3);
void ConnectToFirstPicture(benchmark::State& state) {
    Rig* found = rig_or_skip(state);
    if (found == nullptr) return;
    Rig& rig = *found;
    std::this_thread::sleep_for(typing_time);
    const auto cold = rig.connect();
    if (!cold) {
        state.SkipWithError("no picture after connecting");
        return;
    }
    rig.end();
    state.counters["cold_ms"] = *cold;
    std::vector<double> started, first_video, host_rss;
    for (auto _ : state) {
        auto elapsed = rig.connect();
        if (!elapsed) {
            state.SkipWithError("no picture after connecting");
            return;
        }
        state.SetIterationTime(*elapsed / 1000.0);
        started.push_back(rig.connect_started_ms());
        first_video.push_back(rig.connect_first_video_ms());
        rig.end();
        host_rss.push_back(memory_mib(rig.host().pid(), "VmRSS"));
    }
    state.counters["to_session_ms"] = percentile(started, 0.5);
    state.counters["to_first_frame_ms"] = percentile(first_video, 0.5);
    // What the host keeps after each ended session, beyond the first.
    if (host_rss.size() > 1)
        state.counters["host_rss_growth_mib_per_session"] = (host_rss.back() - host_rss.front()) / double(host_rss.size() - 1);
}
BENCHMARK(ConnectToFirstPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void report_latencies(benchmark::State& state, const std::vector<double>& latencies, int asked) {
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["max_ms"] = percentile(latencies, 1.0);
    state.counters["missed"] = double(asked) - double(latencies.size());
}

// Flips that fall anywhere in the capture's frame interval, 90–150 ms apart.
std::chrono::milliseconds quick_gap(int i) { return std::chrono::milliseconds(90 + (i * 37) % 60); }

// Glass to glass on an otherwise still screen: 100 flips of the marker.
void GlassToGlassIdle(benchmark::State& state) {
    Rig* rig = session_or_skip(state);
    if (rig == nullptr) return;
    std::vector<double> latencies;
    for (auto _ : state) latencies = rig->glass_to_glass(100, quick_gap);
    report_latencies(state, latencies, 100);
}
BENCHMARK(GlassToGlassIdle)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A change on a still screen, as a click or a keystroke after a pause: the screen rests for 20 s, two
// periods of the host's forced keyframes (its traffic meanwhile is still_mbit_s), then the marker flips alone, each flip 150–350 ms (at
// random) after the previous one was seen, 60 times.
void GlassToGlassAfterPause(benchmark::State& state) {
    Rig* session = session_or_skip(state);
    if (session == nullptr) return;
    Rig& rig = *session;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // whatever the session start sent has passed
    const std::uint64_t bytes = rig.firewall().counted_bytes();
    const auto still_from = SteadyTime::now();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const double still_seconds = std::chrono::duration<double>(SteadyTime::now() - still_from).count();
    state.counters["still_mbit_s"] = double(rig.firewall().counted_bytes() - bytes) * 8 / still_seconds / 1e6;
    std::minstd_rand random(29);
    std::uniform_int_distribution<int> gap_ms(150, 350);
    std::vector<double> latencies;
    for (auto _ : state)
        latencies = rig.glass_to_glass(60, [&](int) { return std::chrono::milliseconds(gap_ms(random)); });
    report_latencies(state, latencies, 60);
}
BENCHMARK(GlassToGlassAfterPause)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same under the moving workload, with what the session costs meanwhile: pictures delivered per
// second, the longest time without a new picture, CPU of each side (the host driver; this process without the workload's painter), Xvfb's CPU,
// the host's video on the wire, and memory of each side.
void GlassToGlassUnderLoad(benchmark::State& state) {
    Rig* session = session_or_skip(state);
    if (session == nullptr) return;
    Rig& rig = *session;
    MovingWorkload workload(rig.display());
    workload.start();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the encoder settles on the new content
    const std::string host_stat = "/proc/" + std::to_string(rig.host().pid()) + "/stat";
    const std::string xvfb_stat = "/proc/" + std::to_string(rig.xvfb_pid()) + "/stat";
    const double host_cpu = cpu_seconds(host_stat), guest_cpu = cpu_seconds("/proc/self/stat"),
                 painter_cpu = workload.cpu(), xvfb_cpu = cpu_seconds(xvfb_stat);
    const std::uint64_t pictures = rig.guest().pictures();
    const std::uint64_t bytes = rig.firewall().counted_bytes();
    (void)rig.guest().take_longest_gap_ms();
    const auto begin = SteadyTime::now();
    std::vector<double> latencies;
    for (auto _ : state) latencies = rig.glass_to_glass(100, quick_gap);
    state.counters["longest_freeze_ms"] = rig.guest().take_longest_gap_ms();
    const double seconds = std::chrono::duration<double>(SteadyTime::now() - begin).count();
    // Pictures are taken out by the latency watch; the generation still counts every one published.
    state.counters["pictures_per_s"] = double(rig.guest().pictures() - pictures) / seconds;
    state.counters["host_cores"] = (cpu_seconds(host_stat) - host_cpu) / seconds;
    state.counters["guest_cores"] =
        ((cpu_seconds("/proc/self/stat") - guest_cpu) - (workload.cpu() - painter_cpu)) / seconds;
    state.counters["xvfb_cores"] = (cpu_seconds(xvfb_stat) - xvfb_cpu) / seconds;
    state.counters["wire_mbit_s"] = double(rig.firewall().counted_bytes() - bytes) * 8 / seconds / 1e6;
    state.counters["host_rss_mib"] = memory_mib(rig.host().pid(), "VmRSS");
    state.counters["host_peak_rss_mib"] = memory_mib(rig.host().pid(), "VmHWM");
    state.counters["guest_rss_mib"] = memory_mib(::getpid(), "VmRSS");
    state.counters["guest_peak_rss_mib"] = memory_mib(::getpid(), "VmHWM");
    report_latencies(state, latencies, 100);
    workload.stop();
}
BENCHMARK(GlassToGlassUnderLoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The host's traffic on a still screen over 30 s (three periods of its forced keyframes), in all
// (mbit_s) and by class (<class>_mbit_s), on the busy desktop (argument 1) and on a plain one (0).
void StillScreenTraffic(benchmark::State& state) {
    Rig* session = session_or_skip(state);
    if (session == nullptr) return;
    Rig& rig = *session;
    WireClasses classes;
    if (!classes.ok()) {
        state.SkipWithError("nftables is needed to count the bytes on the wire");
        return;
    }
    rig.show_desktop(state.range(0) != 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the change of desktop has passed
    const std::uint64_t total = rig.firewall().counted_bytes();
    const auto by_class = classes.bytes();
    const auto begin = SteadyTime::now();
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(30));
    const double seconds = std::chrono::duration<double>(SteadyTime::now() - begin).count();
    auto mbit_s = [seconds](std::uint64_t bytes) { return double(bytes) * 8 / seconds / 1e6; };
    state.counters["mbit_s"] = mbit_s(rig.firewall().counted_bytes() - total);
    const auto now = classes.bytes();
    for (std::size_t i = 0; i < now.size(); ++i)
        state.counters[std::string(WireClasses::names[i]) + "_mbit_s"] = mbit_s(now[i] - by_class[i]);
    rig.show_desktop(true);
}
BENCHMARK(StillScreenTraffic)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Losses on the link while the screen moves: five times, every RTP datagram from the host is dropped
// for 300 ms; with the argument 1, its retransmissions also for 1 s more, so that the guest cannot
// repair the gap. Then the keyframes the host sent at the guest's request (as its log tells) are
// counted over the next 3 s (the guest asks by RTCP and by its data channel, its decoder again after
// 800 ms). A loss the retransmissions repair needs none; one they cannot repair needs exactly one.
// Counters: keyframes per loss (median, max, min), the retransmitted kB per loss, the longest time
// without a new picture around a loss, and not_recovered, the losses after which no picture came in
// the last second.
void KeyframesPerLoss(benchmark::State& state) {
    Rig* session = session_or_skip(state);
    if (session == nullptr) return;
    Rig& rig = *session;
    MovingWorkload workload(rig.display());
    workload.start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    WireClasses classes;
    std::vector<double> keyframes, retransmitted_kb, freezes;
    int not_recovered = 0;
    for (auto _ : state) {
        for (int loss = 0; loss < 5; ++loss) {
            const std::size_t before = rig.host_keyframes_for_guest();
            const auto bytes_before = classes.bytes();
            (void)rig.guest().take_longest_gap_ms();
            {
                // Retransmissions are dropped from the start: on loopback they would otherwise repair
                // the gap in the moment between lifting the outage and dropping them.
                std::optional<RtpLoss> unrepaired;
                if (state.range(0) != 0) unrepaired.emplace(RtpLoss::Kind::Retransmissions);
                {
                    RtpLoss outage(RtpLoss::Kind::All);
                    if (!outage.ok() || (unrepaired && !unrepaired->ok())) {
                        state.SkipWithError("nftables is needed to drop packets");
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                if (unrepaired) std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
            freezes.push_back(rig.guest().take_longest_gap_ms());
            const std::uint64_t pictures = rig.guest().pictures();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (rig.guest().pictures() == pictures) ++not_recovered;
            keyframes.push_back(double(rig.host_keyframes_for_guest() - before));
            const std::size_t rtx = WireClasses::retransmission;
            retransmitted_kb.push_back(double(classes.bytes()[rtx] - bytes_before[rtx]) / 1000);
        }
    }
    workload.stop();
    state.counters["keyframes_per_loss"] = percentile(keyframes, 0.5);
    state.counters["keyframes_per_loss_max"] = percentile(keyframes, 1.0);
    state.counters["keyframes_per_loss_min"] = percentile(keyframes, 0.0);
    state.counters["retransmitted_kb_per_loss"] = percentile(retransmitted_kb, 0.5);
    state.counters["not_recovered"] = not_recovered;
    state.counters["longest_freeze_ms"] = percentile(freezes, 1.0);
}
BENCHMARK(KeyframesPerLoss)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A guest pointer command until the host's X pointer is at the new place: 100 moves.
void InputLatency(benchmark::State& state) {
    Rig* rig = session_or_skip(state);
    if (rig == nullptr) return;
    std::vector<double> latencies;
    for (auto _ : state) latencies = rig->input_latency(100);
    report_latencies(state, latencies, 100);
}
BENCHMARK(InputLatency)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The per-picture stages on the same 1920×1080 screen under the workload, one picture at a time:
// capture (a grab of a changed screen), conversion to I420, encoding (4 Mbit/s, 30 pictures/s),
// decoding and conversion to RGBA. What glass to glass has beyond their sum is waiting for the next
// capture, sending, the network and reassembly.
void PictureStages(benchmark::State& state) {
    Rig* rig = rig_or_skip(state);
    if (rig == nullptr) return;
    MovingWorkload workload(rig->display());
    workload.start();
    auto capture = media::make_screen_capture();
    auto capturer = capture->open_capturer(0);
    auto encoder = media::create_h264_encoder({});
    auto decoder = media::create_h264_decoder();
    if (!capturer || !encoder || !decoder) {
        state.SkipWithError("capture or codec unavailable");
        return;
    }
    std::vector<double> grab, convert, encode, decode, to_rgba;
    media::I420Frame picture;
    std::vector<std::uint8_t> rgba;
    for (auto _ : state) {
        for (int i = 0; i < 90; ++i) {
            // A change is pending by then, so the grab copies at once instead of waiting for one.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            auto t0 = SteadyTime::now();
            auto grabbed = (*capturer)->grab_frame(33);
            auto t1 = SteadyTime::now();
            if (!grabbed || grabbed->kind != media::GrabOutcome::Kind::Frame) continue;
            if (!media::bgra_to_i420(grabbed->frame, picture)) continue;
            auto t2 = SteadyTime::now();
            auto unit = encoder->encode(picture);
            auto t3 = SteadyTime::now();
            if (!unit || unit->data.empty()) continue;
            auto decoded = decoder->decode(*unit);
            auto t4 = SteadyTime::now();
            if (!decoded.picture) continue;
            media::i420_to_rgba(*decoded.picture, rgba);
            auto t5 = SteadyTime::now();
            grab.push_back(ms(t1 - t0));
            convert.push_back(ms(t2 - t1));
            encode.push_back(ms(t3 - t2));
            decode.push_back(ms(t4 - t3));
            to_rgba.push_back(ms(t5 - t4));
        }
    }
    workload.stop();
    state.counters["capture_ms"] = percentile(grab, 0.5);
    state.counters["convert_ms"] = percentile(convert, 0.5);
    state.counters["encode_ms"] = percentile(encode, 0.5);
    state.counters["decode_ms"] = percentile(decode, 0.5);
    state.counters["to_rgba_ms"] = percentile(to_rgba, 0.5);
    state.counters["pictures"] = double(grab.size());
}
BENCHMARK(PictureStages)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace corvane::testing
