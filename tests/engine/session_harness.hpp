#pragma once
// Sessions in one process, inside the test's private network namespace: two real session tasks wired
// the way their parents wire them (each one's "signal" reaches the other as SessionCommand::Signal, a
// "session:end" as SessionCommand::Ended), a synthetic screen and a recording input injector on the
// host; and single sessions whose routines a test calls one by one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "engine/session_shared.hpp"
#include "media/screen_capture.hpp"
#include "platform/fake_injector.hpp"

namespace corvane::testing {

// Displays of solid colours (one per display) whose shade moves with every grab.
class FakeScreen final : public media::ScreenCapture {
public:
    explicit FakeScreen(std::uint32_t displays = 1, std::uint32_t width = 320, std::uint32_t height = 240);

    std::vector<media::DisplayInfo> list_displays() override;
    Result<std::unique_ptr<media::Capturer>, media::CaptureError> open_capturer(std::int32_t index) override;

    // The colour (red, green, blue) of a display's pictures.
    static std::array<std::uint8_t, 3> colour_of(std::int32_t index);

private:
    std::vector<media::DisplayInfo> displays_;
};

// The events one side posted, read as they come.
class EventLog {
public:
    explicit EventLog(Receiver<EngineEvent> events) : events_(std::move(events)) {}

    // The first event (of those not yet looked at, or seen before) that `match` accepts.
    std::optional<EngineEvent> wait_for(const std::function<bool(const EngineEvent&)>& match,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every event read so far, after taking those queued now.
    const std::vector<EngineEvent>& seen();
    std::size_t count(const std::function<bool(const EngineEvent&)>& match);
    // Waits until `match` has accepted `n` events; false after `limit`.
    bool wait_for_count(const std::function<bool(const EngineEvent&)>& match, std::size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    Receiver<EngineEvent> events_;
    std::vector<EngineEvent> seen_;
    std::size_t checked_ = 0;
};

// Matchers over engine events.
std::function<bool(const EngineEvent&)> notice_is(std::string text);
std::function<bool(const EngineEvent&)> connection_text_is(std::string text);
std::function<bool(const EngineEvent&)> control_label_is(std::string label);
std::function<bool(const EngineEvent&)> session_ended();
template <class E>
std::function<bool(const EngineEvent&)> posted() {
    return [](const EngineEvent& e) {
        auto* s = std::get_if<EngineEvent::Session>(&e.value);
        return s != nullptr && std::holds_alternative<E>(s->event.value);
    };
}
template <class E>
const E* session_payload(const EngineEvent& e) {
    auto* s = std::get_if<EngineEvent::Session>(&e.value);
    return s == nullptr ? nullptr : std::get_if<E>(&s->event.value);
}

// Waits until no thread of this process has a name beginning with `name`; false when one still does
// after `limit`.
bool thread_gone(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10));

struct LiveSessionOptions {
    Permissions permissions{true, false, true, false};
    bool guest_manual_clock = false;
    bool host_manual_clock = false;
    std::uint32_t displays = 1;
    // Runs at each repaint the guest's session asks for (from its task, and from its decoder thread at
    // each picture), before the test is woken.
    std::function<void()> on_guest_repaint = nullptr;
    // Changes the host's services before its session starts.
    std::function<void(SessionServices&)> adjust_host_services = nullptr;
};

// What a side's session and the threads it starts report to the test. They own it with the side, so
// a thread that outlives the side (the decoder drains its queue after the session's end) never
// reaches freed memory.
struct SideSignals {
    std::atomic<int> session_ends_sent{0};
    std::mutex mutex;
    std::condition_variable repainted;
};

// Two session tasks talking to each other.
class LiveSessions {
public:
    struct Side {
        SessionRole role;
        std::unique_ptr<EventLog> events;
        Sender<SessionCommand> inbox;
        Receiver<SessionCommand> inbox_rx;  // the session's, until it starts
        LatestFrameSlot frame;
        SessionBusyFlag busy;
        std::shared_ptr<ManualClock> manual_clock;  // shared with the session's task
        std::shared_ptr<SideSignals> signals = std::make_shared<SideSignals>();
        Receiver<Uuid> done;  // the session's id once it has ended

        int session_ends_sent() const { return signals->session_ends_sent.load(); }
        void send(SessionCommand command) { (void)inbox.try_send(std::move(command)); }
        // Moves the side's manual clock; ticks missed meanwhile reach the session one after another.
        void advance(Duration by);
        // Waits until the guest's decoder has published more than `pictures` pictures.
        bool wait_for_pictures(std::uint64_t pictures, std::chrono::milliseconds limit = std::chrono::seconds(20));
        bool finished(std::chrono::milliseconds limit = std::chrono::seconds(20));
    };

    LiveSessions(Runtime& runtime, LiveSessionOptions options);
    ~LiveSessions();

    Side& guest() { return *guest_; }
    Side& host() { return *host_; }
    InjectorScript& injector() { return *injector_; }
    std::shared_ptr<InjectorScript> injector_script() { return injector_; }

    // Both sides connected, control enabled on both, the guest's first picture decoded.
    bool wait_until_running();
    // The injector's recorded calls once `ready` holds for them; none after `limit`.
    std::optional<std::vector<InjectorCall>> wait_for_input(const std::function<bool(const std::vector<InjectorCall>&)>& ready,
                                                            std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::unique_ptr<Side> make_side(SessionRole role, bool manual);
    void start(Side& side, Sender<SessionCommand> other_inbox);

    Runtime& runtime_;
    LiveSessionOptions options_;
    std::shared_ptr<InjectorScript> injector_ = std::make_shared<InjectorScript>();
    std::shared_ptr<FakeScreen> screen_;
    Uuid session_id_ = Uuid::random();
    std::unique_ptr<Side> guest_;
    std::unique_ptr<Side> host_;
};

// One session's state without its task: a test calls its routines one at a time.
class LoneSession {
public:
    // A fresh peer of the role, built but never negotiated.
    LoneSession(Runtime& runtime, SessionRole role, Permissions permissions);
    // Around an existing peer (one side of a connected pair); the pair keeps reading its events.
    LoneSession(Runtime& runtime, SessionRole role, Permissions permissions, const RtcPeer& peer);
    ~LoneSession();

    SessionShared& shared() { return *shared_; }
    ManualClock& clock() { return *clock_; }
    EventLog& events() { return *events_; }
    // The "signal" payloads sent since the last call.
    std::vector<Json> signals();
    // How many "session:end" were sent so far.
    int session_ends();

    void run(Task<void> task);
    template <class T>
    T run(Task<T> task) {
        return runtime_.block_on(std::move(task));
    }
    void peer_event(RtcEvent event);
    void command(SessionCommand command);

private:
    void init(SessionRole role, Permissions permissions, RtcPeer peer);

    Runtime& runtime_;
    // Also the audio threads' clock: they may outlive the session.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<EventLog> events_;
    // Reads what was sent to the service: the signals wait for signals(), the ends are counted.
    void take_sent();

    Receiver<std::optional<ClientMessage>> sent_;
    std::vector<Json> signals_;
    int session_ends_ = 0;
    std::unique_ptr<SessionShared> shared_;
    bool owns_peer_ = false;
};

}  // namespace corvane::testing
