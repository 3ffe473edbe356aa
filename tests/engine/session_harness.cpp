/*
 * Runs two sessions against each other, or one session step by step, on a synthetic screen, a
 * recording injector and, where asked, hand-moved clocks. LiveSessions builds both sides first,
 * then starts each with a relay task that turns the messages one session sends into commands in
 * the other's inbox. Posted events queue up for each side's EventLog, repaint calls wake the test
 * through SideSignals, and the tests wait on both with a time limit. The callbacks hold shared
 * pointers to the signals, the screen and the injector script, so these live as long as a session
 * can reach them. LoneSession has no task: it blocks on one handler at a time and afterwards reads
 * from a queue what was sent.
 */
#include "session_harness.hpp"

#include <dirent.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::testing {

using namespace std::chrono_literals;

// --- FakeScreen ---------------------------------------------------------------------------------------

namespace {

class FakeCapturer final : public media::Capturer {
public:
    explicit FakeCapturer(media::DisplayInfo display) : display_(std::move(display)) {}

    Result<media::GrabOutcome, media::CaptureError> grab_frame(std::uint32_t) override {
        const auto colour = FakeScreen::colour_of(display_.index);
        media::BgraFrame frame;
        frame.width = display_.width;
        frame.height = display_.height;
        frame.data.resize(std::size_t(frame.width) * frame.height * 4);
        // A thin band that moves keeps every picture new; the rest is the display's colour.
        const std::uint32_t band = (step_++ * 4) % frame.height;
        // The band is four rows high and moves down four rows per grab. At height 240 it starts at
        // rows 0, 4, ... 236, and the 61st grab wraps back to row 0.
        for (std::uint32_t y = 0; y < frame.height; ++y) {
            const bool in_band = y >= band && y < band + 4;
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                std::uint8_t* p = &frame.data[(std::size_t(y) * frame.width + x) * 4];
                // colour_of gives red, green, blue while the frame stores blue first, hence the
                // reversed indices: display 0, {200, 40, 40}, is written as 40, 40, 200, 255.
                p[0] = in_band ? 255 : colour[2];
                p[1] = in_band ? 255 : colour[1];
                p[2] = in_band ? 255 : colour[0];
                p[3] = 255;
            }
        }
        return media::GrabOutcome::new_frame(std::move(frame));
    }
    const media::DisplayInfo& display() const override { return display_; }
    std::string backend_name() const override { return "FAKE"; }
    bool detects_changes() const override { return true; }

private:
    media::DisplayInfo display_;
    std::uint32_t step_ = 0;
};

}  // namespace

// Displays stand side by side in one row, each offset by its index times the width: with two of
// 320 pixels the second is "Tela 2", index 1, at x = 320. Only the first is marked as primary.
FakeScreen::FakeScreen(std::uint32_t displays, std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t i = 0; i < displays; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        displays_.push_back({i == 0 ? "Tela principal" : "Tela " + std::to_string(i + 1), index,
                             index * static_cast<std::int32_t>(width), 0, width, height, i == 0});
    }
}

std::vector<media::DisplayInfo> FakeScreen::list_displays() { return displays_; }

Result<std::unique_ptr<media::Capturer>, media::CaptureError> FakeScreen::open_capturer(std::int32_t index) {
    // Checked before the cast to size_t below, where a negative index would turn into a huge one.
    if (index < 0 || index >= static_cast<std::int32_t>(displays_.size())) return fail(media::CaptureError::monitor_gone());
    return std::unique_ptr<media::Capturer>(std::make_unique<FakeCapturer>(displays_[std::size_t(index)]));
}

// Index 0 is red and any other index gets the same blue, so a picture's colour tells the first
// display from the rest.
std::array<std::uint8_t, 3> FakeScreen::colour_of(std::int32_t index) {
    return index == 0 ? std::array<std::uint8_t, 3>{200, 40, 40} : std::array<std::uint8_t, 3>{40, 40, 200};
}

// --- EventLog ---------------------------------------------------------------------------------------------

std::optional<EngineEvent> EventLog::wait_for(const std::function<bool(const EngineEvent&)>& match,
                                              std::chrono::milliseconds limit) {
    // Events that came before the call count too, so a test may wait for something that has
    // already happened. Asking again with the same matcher returns the same event, not the next
    // one.
    for (const auto& event : seen()) {
        if (match(event)) return event;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto event = events_.recv_blocking(deadline)) {
        // Stored before it is matched, so events passed over here stay available to later waits
        // and counts.
        seen_.push_back(std::move(*event));
        if (match(seen_.back())) return seen_.back();
    }
    return std::nullopt;
}

// Returns the log itself, not a copy. A later call that takes in more events may reallocate the
// vector, so don't keep references or iterators across calls, and don't call back into the log
// from a matcher.
const std::vector<EngineEvent>& EventLog::seen() {
    while (auto event = events_.try_recv()) seen_.push_back(std::move(*event));
    return seen_;
}

std::size_t EventLog::count(const std::function<bool(const EngineEvent&)>& match) {
    std::size_t n = 0;
    for (const auto& event : seen()) n += match(event) ? 1 : 0;
    return n;
}

bool EventLog::wait_for_count(const std::function<bool(const EngineEvent&)>& match, std::size_t n,
                              std::chrono::milliseconds limit) {
    // Counts the whole log first and then only new arrivals, so no event is counted twice. With n
    // = 0 the loop is skipped and the answer is true at once.
    std::size_t found = count(match);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (found < n) {
        auto event = events_.recv_blocking(deadline);
        if (!event) return false;
        seen_.push_back(std::move(*event));
        found += match(seen_.back()) ? 1 : 0;
    }
    return true;
}

std::function<bool(const EngineEvent&)> notice_is(std::string text) {
    // The closure owns its text, so the matcher stays valid after the caller's string is gone. The
    // comparison is exact, and events of another kind give a null payload and don't match.
    return [text = std::move(text)](const EngineEvent& e) {
        auto* n = session_payload<SessionEvent::Notice>(e);
        return n != nullptr && n->text == text;
    };
}

std::function<bool(const EngineEvent&)> connection_text_is(std::string text) {
    return [text = std::move(text)](const EngineEvent& e) {
        auto* c = session_payload<SessionEvent::ConnectionText>(e);
        return c != nullptr && c->text == text;
    };
}

std::function<bool(const EngineEvent&)> control_label_is(std::string label) {
    return [label = std::move(label)](const EngineEvent& e) {
        auto* c = session_payload<SessionEvent::ControlStatus>(e);
        return c != nullptr && c->label == label;
    };
}

std::function<bool(const EngineEvent&)> session_ended() {
    return [](const EngineEvent& e) { return std::holds_alternative<EngineEvent::SessionEnded>(e.value); };
}

namespace {

// True when a thread's name begins with `name` (of which the system keeps 15 bytes).
bool thread_named(const std::string& name) {
    // A longer name has to be cut the same way or it would never match: "session-decoder-1" is
    // looked up as "session-decoder".
    const std::string kept = name.substr(0, 15);
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        // A thread may exit between the directory read and this open; the read then fails and the
        // thread counts as gone.
        if (std::getline(comm, line) && line.rfind(kept, 0) == 0) found = true;
    }
    ::closedir(tasks);
    return found;
}

}  // namespace

// Polls every 10 ms. The names are looked at before the deadline is, so even a zero limit gets one
// real check.
bool thread_gone(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (thread_named(name)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// --- LiveSessions -------------------------------------------------------------------------------------------

void LiveSessions::Side::advance(Duration by) { manual_clock->advance(by); }

bool LiveSessions::Side::wait_for_pictures(std::uint64_t pictures, std::chrono::milliseconds limit) {
    std::unique_lock lock(signals->mutex);
    // The repaint callback takes this same mutex before it notifies, so its wake-up cannot slip in
    // between the check of the generation and the start of the sleep.
    return signals->repainted.wait_for(lock, limit, [&] { return frame->generation() > pictures; });
}

bool LiveSessions::Side::finished(std::chrono::milliseconds limit) {
    // An empty receiver means the session has already been seen to end, or was never started.
    // Success empties it below, so later calls return at once; after a timeout it is kept and the
    // wait can be repeated.
    if (!done) return true;
    const bool ended = done.recv_blocking_for(limit).has_value();
    if (ended) done = Receiver<Uuid>();
    return ended;
}

LiveSessions::LiveSessions(Runtime& runtime, LiveSessionOptions options)
    : runtime_(runtime), options_(options), screen_(std::make_shared<FakeScreen>(options.displays)) {
    // Both sides must exist before either starts, because each start needs a sender to the other's
    // inbox. Commands relayed to the guest before its own start wait in its unbounded inbox.
    guest_ = make_side(SessionRole::Guest, options_.guest_manual_clock);
    host_ = make_side(SessionRole::Host, options_.host_manual_clock);
    start(*host_, guest_->inbox);
    start(*guest_, host_->inbox);
}

LiveSessions::~LiveSessions() {
    // Both are told to end before either is waited for, so they wind down at the same time. A side
    // whose end the test already saw through finished() is skipped.
    for (Side* side : {guest_.get(), host_.get()}) {
        if (side->done) side->send(SessionCommand::EndByUser{});
    }
    for (Side* side : {guest_.get(), host_.get()}) {
        EXPECT_TRUE(side->finished()) << "a session did not end";
        side->inbox.reset();
    }
}

std::unique_ptr<LiveSessions::Side> LiveSessions::make_side(SessionRole role, bool manual) {
    auto side = std::make_unique<Side>();
    side->role = role;
    side->frame = make_latest_frame_slot();
    side->busy = make_session_busy_flag();
    // Leaves the flag as a successful claim_session_slot would; nothing else competes for this
    // side's session.
    side->busy->store(true);
    std::tie(side->inbox, side->inbox_rx) = make_unbounded_channel<SessionCommand>();
    // Left null otherwise, which makes start() choose the runtime's clock.
    if (manual) side->manual_clock = std::make_shared<ManualClock>();
    return side;
}

// Runs once per side, since it moves inbox_rx into the session. The services must be complete, the
// host's adjustments included, before the session body copies them.
void LiveSessions::start(Side& side, Sender<SessionCommand> other_inbox) {
    auto [event_tx, event_rx] = make_unbounded_channel<EngineEvent>();
    side.events = std::make_unique<EventLog>(std::move(event_rx));
    auto [signal_tx, signal_rx] = make_channel<std::optional<ClientMessage>>(256);

    SessionServices services;
    // A raw pointer: the session body further down holds the shared pointer that keeps a manual
    // clock alive.
    services.clock = side.manual_clock ? static_cast<Clock*>(side.manual_clock.get()) : &runtime_.clock();
    // Stays on the runtime's clock even for a side with a manual one, so advance() moves only what
    // reads services.clock.
    services.media_clock = &runtime_.clock();
    services.blocking_pool = &runtime_.blocking_pool();
    services.peer_options.local_addresses = {side.role == SessionRole::Guest ? "127.0.0.1" : "127.0.0.2"};
    services.screen_capture = [screen = screen_] { return screen; };
    // Every injector started is built on the one shared script, so all recorded calls end up where
    // wait_for_input() looks.
    services.start_input_agent = [script = injector_](std::optional<DisplayRect> display) {
        return start_input_agent(display, [script]() -> Result<std::unique_ptr<InputInjector>, InputError> {
            return std::unique_ptr<InputInjector>(std::make_unique<FakeInjector>(script));
        });
    };

    // The parents' part: the other side's signals arrive as commands, "session:end" as its end.
    auto relay = [](Receiver<std::optional<ClientMessage>> signals, Sender<SessionCommand> to,
                    std::shared_ptr<SideSignals> side) -> Task<void> {
        // An empty result from recv ends the relay, while a received but empty message is only
        // skipped. Messages other than signals and session ends are dropped.
        while (auto message = co_await signals.recv()) {
            if (!*message) continue;
            if (auto* signal = std::get_if<ClientMessage::Signal>(&(*message)->value)) {
                (void)to.try_send(SessionCommand::Signal{std::move(signal->payload)});
            } else if (std::holds_alternative<ClientMessage::SessionEnd>((*message)->value)) {
                // Counted before Ended is passed on, so once the other side reacts to it the count
                // already includes this one. The count belongs to the side that sent the message.
                ++side->session_ends_sent;
                (void)to.try_send(SessionCommand::Ended{std::string(session_text::ended)});
            }
        }
    };
    // The relay lambda captures nothing and takes its arguments by value. They live in the
    // coroutine's own frame, so the task can go on after this function has returned and the lambda
    // is destroyed.
    runtime_.spawn(relay(std::move(signal_rx), std::move(other_inbox), side.signals));
    if (side.role == SessionRole::Host && options_.adjust_host_services) options_.adjust_host_services(services);

    // Filled by position, so the order here must follow the struct's fields.
    SessionTaskInputs inputs{{},
                             std::move(signal_tx),
                             std::move(side.inbox_rx),
                             make_engine_event_sink(std::move(event_tx),
                                                    [signals = side.signals, hook = side.role == SessionRole::Guest ? options_.on_guest_repaint : nullptr] {
                                                        // Called before the mutex is taken, so a slow hook
                                                        // does not hold up a test thread inside
                                                        // wait_for_pictures().
                                                        if (hook) hook();
                                                        std::lock_guard lock(signals->mutex);
                                                        signals->repainted.notify_all();
                                                    },
                                                    [](bool) {}),
                             side.frame,
                             session_id_,
                             options_.permissions,
                             side.role};
    // The parent learns of the end here; the test learns it from `done`.
    auto [ended_tx, ended_rx] = make_unbounded_channel<Uuid>();
    side.done = std::move(ended_rx);
    // The body never uses the captured clock; holding it keeps the manual clock alive for as long
    // as services.clock points to it.
    SessionBody body = [services, clock = side.manual_clock](SessionTaskInputs in) {
        return run_session_task(std::move(in), services);
    };
    spawn_session_task(runtime_.executor(), body, std::move(inputs), side.busy, std::move(ended_tx));
}

// Each wait has its own limit of 20 seconds, so the four together can take up to 80. As wait_for
// also searches past events, the order in which the sides become active does not matter.
bool LiveSessions::wait_until_running() {
    for (Side* side : {guest_.get(), host_.get()}) {
        if (!side->events->wait_for(control_label_is("ATIVO"))) return false;
    }
    if (!guest_->events->wait_for(posted<SessionEvent::RemoteVideoStarted>())) return false;
    return guest_->wait_for_pictures(0);
}

std::optional<std::vector<InjectorCall>> LiveSessions::wait_for_input(
    const std::function<bool(const std::vector<InjectorCall>&)>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        {
            std::lock_guard lock(injector_->mutex);
            // The predicate runs with the injector's mutex held, so it must not lock that mutex
            // itself. The calls are copied out under the same lock, which leaves the test a stable
            // snapshot while more input arrives.
            if (ready(injector_->calls)) return injector_->calls;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// --- LoneSession ------------------------------------------------------------------------------------------

namespace {

// Reduces a build error to an empty optional, which the constructor turns into an exception.
Task<std::optional<RtcPeer>> build_loopback_peer(SessionRole role) {
    RtcPeerOptions options;
    options.local_addresses.push_back("127.0.0.1");
    auto peer = co_await build_rtc_peer(role, {}, std::move(options));
    if (!peer) co_return std::nullopt;
    co_return std::move(*peer);
}

}  // namespace

LoneSession::LoneSession(Runtime& runtime, SessionRole role, Permissions permissions) : runtime_(runtime) {
    auto built = runtime_.block_on(build_loopback_peer(role));
    if (!built) throw std::runtime_error("the peer could not be built");
    owns_peer_ = true;
    init(role, permissions, std::move(*built));
}

// Copies the peer's handles but leaves the last field empty. owns_peer_ stays false, so the
// destructor leaves the connection open for the pair that owns it.
LoneSession::LoneSession(Runtime& runtime, SessionRole role, Permissions permissions, const RtcPeer& peer)
    : runtime_(runtime) {
    init(role, permissions,
         RtcPeer{peer.pc, peer.open_channels, peer.remote_video, peer.events_tx, peer.runtime, peer.role, {}});
}

void LoneSession::init(SessionRole role, Permissions permissions, RtcPeer peer) {
    auto [event_tx, event_rx] = make_unbounded_channel<EngineEvent>();
    events_ = std::make_unique<EventLog>(std::move(event_rx));
    auto [signal_tx, signal_rx] = make_channel<std::optional<ClientMessage>>(256);
    // Nothing reads this queue in the background: messages stay in it, up to 256, until signals()
    // or session_ends() is called.
    sent_ = std::move(signal_rx);
    SessionServices services;
    services.clock = clock_.get();
    services.blocking_pool = &runtime_.blocking_pool();
    services.audio.environment.clock = clock_;
    shared_ = std::make_unique<SessionShared>(std::move(services), Uuid::random(), role, permissions,
                                              make_engine_event_sink(std::move(event_tx), [] {}, [](bool) {}),
                                              std::move(signal_tx), std::move(peer));
}

LoneSession::~LoneSession() {
    // Has to finish here, while shared_ and the peer inside it still exist.
    if (owns_peer_) runtime_.block_on(close_rtc_peer(shared_->peer));
}

// Sorts everything queued in one pass, so asking for one kind loses nothing of the other: signals
// taken in by session_ends() wait in signals_ for the next signals() call.
void LoneSession::take_sent() {
    while (auto message = sent_.try_recv()) {
        if (!*message) continue;
        if (auto* signal = std::get_if<ClientMessage::Signal>(&(**message).value)) signals_.push_back(signal->payload);
        else if (std::holds_alternative<ClientMessage::SessionEnd>((**message).value)) ++session_ends_;
    }
}

std::vector<Json> LoneSession::signals() {
    take_sent();
    return std::exchange(signals_, {});
}

int LoneSession::session_ends() {
    take_sent();
    return session_ends_;
}

// Blocks until the task has finished, so after peer_event() or command() a test can check the
// state and the sent messages straight away.
void LoneSession::run(Task<void> task) { runtime_.block_on(std::move(task)); }

void LoneSession::peer_event(RtcEvent event) { run(handle_peer_event(*shared_, std::move(event))); }

void LoneSession::command(SessionCommand command) { run(handle_session_command(*shared_, std::move(command))); }

}  // namespace corvane::testing
