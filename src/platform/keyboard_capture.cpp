/*
 * Captures keys through a system hook and passes them to the running session. The hook calls
 * hook_event, which swallows a key and queues it; the forwarder thread takes keys from that
 * channel and sends them to the session or treats Escape itself. A watcher thread queues releases
 * for keys still held once capture is off or the window is behind. Hook and watcher share the
 * registry, whose lock guards the pressed set and the sender. The registry has to be reset with a
 * sender and a flag before the hook starts.
 */
#include "platform/keyboard_capture.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "platform/key_codes.hpp"
#include "platform/keyboard_capture_threads.hpp"

namespace corvane {

void KeyboardRegistry::reset(Sender<CapturedKey> captured_keys, SharedFlag capture) {
    std::lock_guard lock(mutex_);
    captured_keys_ = std::move(captured_keys);
    capture_ = std::move(capture);
    // Keys held under the earlier sender must not be released into the new channel.
    pressed_.clear();
}

KeyVerdict KeyboardRegistry::hook_event(const KeyboardEvent& event) {
    // Read once, so that the background counter and the decision below agree for this event.
    const bool in_front = window_in_front();
    events_.fetch_add(1);
    if (event.injected) injected_.fetch_add(1);
    if (!in_front) background_.fetch_add(1);
    if (event.injected || (event.scan_code & SYNTHETIC_CONTROL_BIT) != 0) return KeyVerdict::Pass;

    std::lock_guard lock(mutex_);
    // A release that arrives after capture went off passes here and leaves its key in the set; the
    // watcher sends the missing release.
    if (!captured_keys_ || !capture_ || !capture_->load() || !in_front) return KeyVerdict::Pass;
    const auto name = scan_code_to_code(static_cast<std::uint16_t>(event.scan_code & 0xFFFF), event.extended);
    if (!name) return KeyVerdict::Pass;
    if (event.released) {
        pressed_.erase(*name);
    } else {
        // An auto-repeat leaves the set unchanged but is still sent as another press.
        pressed_.insert(*name);
    }
    (void)captured_keys_.try_send(CapturedKey{*name, !event.released});
    return KeyVerdict::Swallow;
}

void KeyboardRegistry::release_pressed() {
    std::lock_guard lock(mutex_);
    if (!captured_keys_) return;
    // The exchange empties the set, so the next call sends nothing for the same keys.
    for (std::string_view name : std::exchange(pressed_, {})) (void)captured_keys_.try_send(CapturedKey{name, false});
}

bool KeyboardRegistry::capture_on() const {
    std::lock_guard lock(mutex_);
    return capture_ && capture_->load();
}

KeyboardHookCounters KeyboardRegistry::counters() const {
    return {events_.load(), injected_.load(), background_.load()};
}

const std::shared_ptr<KeyboardRegistry>& keyboard_registry() {
    static auto* registry = new std::shared_ptr<KeyboardRegistry>(std::make_shared<KeyboardRegistry>());
    return *registry;
}

KeyboardHookCounters keyboard_hook_counters() { return keyboard_registry()->counters(); }

void key_release_watcher(SharedFlag stop, SharedFlag capture, std::shared_ptr<KeyboardRegistry> registry) {
    while (!stop->load()) {
        // Tests the state, not its change: repeated rounds are harmless because the set is empty
        // after the first.
        if (!capture->load() || !registry->window_in_front()) registry->release_pressed();
        std::this_thread::sleep_for(RELEASE_WATCH_PERIOD);
    }
}

KeyForwarder::KeyForwarder(SharedFlag keyboard_in_view, SharedFlag leave_requested, std::function<void()> repaint,
                           std::shared_ptr<SessionKeySlot> session_commands,
                           std::shared_ptr<std::atomic<bool>> first_key_logged)
    : keyboard_in_view_(std::move(keyboard_in_view)),
      leave_requested_(std::move(leave_requested)),
      repaint_(std::move(repaint)),
      session_commands_(std::move(session_commands)),
      first_key_logged_(std::move(first_key_logged)) {}

const std::shared_ptr<std::atomic<bool>>& KeyForwarder::process_first_key_logged() {
    static auto* logged = new std::shared_ptr<std::atomic<bool>>(make_shared_flag());
    return *logged;
}

void KeyForwarder::forward(const CapturedKey& key) {
    // exchange returns the earlier value, so one caller alone sees false and logs.
    if (!first_key_logged_->exchange(true))
        append_log_line("teclado: primeira tecla capturada (" + std::string(key.code) + ")");
    if (key.code == "Escape" && keyboard_in_view_->load()) {
        if (key.down) {
            // Set before the repaint, so that the frame it asks for can already see the request.
            leave_requested_->store(true);
            if (repaint_) repaint_();
        }
        return;
    }
    // get() returns a copy, so the slot's lock is not held during the send and the shell can clear
    // the slot meanwhile.
    if (auto sender = session_commands_->get()) (*sender)(key.code, key.down);
}

void keyboard_forward_thread(Receiver<CapturedKey> keys, KeyForwarder forwarder) {
    while (auto key = keys.recv_blocking()) forwarder.forward(*key);
}

namespace {

// Starts a detached thread with the given name; false when the system refuses a thread.
template <class Body>
bool start_named_thread(std::string_view name, Body body) {
    try {
        // The thread is detached and may outlive the caller, so the body must own what it uses.
        // `name` is a view and needs static storage, such as a literal.
        std::thread([name, body = std::move(body)]() mutable {
            set_current_thread_name(name);
            body();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Starts the watcher and the hook and waits for the hook's report: true once it runs.
bool start_hook(const KeyboardCaptureSetup& setup, const SharedFlag& capture, const SharedFlag& stop) {
    const bool watching = start_named_thread("corvane-teclado-liberar", [stop, capture, registry = setup.registry] {
        key_release_watcher(stop, capture, registry);
    });
    // The watcher comes first: without it, swallowed keys could stay pressed on the remote side,
    // so no hook is started.
    if (!watching) return false;
    auto [ready_tx, ready_rx] = make_oneshot<bool>();
    const bool hooking = start_named_thread(
        "corvane-teclado", [hook = setup.hook, ready = std::move(ready_tx), stop]() mutable {
            hook(std::move(ready), stop);
        });
    if (!hooking) return false;
    // No report in time counts the same as a report of false.
    const auto report = ready_rx.recv_blocking_for(setup.ready_timeout);
    return report && *report;
}

}  // namespace

KeyboardCaptureState start_keyboard_capture(std::function<void()> repaint, KeyboardCaptureSetup setup) {
    auto [keys_tx, keys_rx] = make_unbounded_channel<CapturedKey>();
    auto capture = make_shared_flag();
    auto stop = make_shared_flag();
    // Done before the hook starts, so its first event finds a sender. The flag is still false, so
    // keys pass until the shell turns it on.
    setup.registry->reset(std::move(keys_tx), capture);

    KeyboardCaptureState state;
    state.stop = stop;
    if (start_hook(setup, capture, stop)) {
        append_log_line("teclado: captura do sistema ativa");
        state.capture = capture;
    } else {
        // Ends the watcher if it started, and also a hook that was merely too slow to report.
        stop->store(true);
        append_log_line("teclado: captura do sistema indisponível; usando eventos da janela");
    }

    // Made in both cases, so the shell finds these handles non-null even when `capture` is null.
    state.session_commands = std::make_shared<SessionKeySlot>();
    state.keyboard_in_view = make_shared_flag();
    state.leave_requested = make_shared_flag();
    KeyForwarder forwarder(state.keyboard_in_view, state.leave_requested, std::move(repaint), state.session_commands,
                           std::move(setup.first_key_logged));
    // Without this thread captured keys are not forwarded; nothing reports it.
    (void)start_named_thread("corvane-teclas", [keys = std::move(keys_rx), forwarder = std::move(forwarder)]() mutable {
        keyboard_forward_thread(std::move(keys), std::move(forwarder));
    });
    return state;
}

KeyboardCaptureState start_keyboard_capture(std::function<void()> repaint, CaptureWindowId window,
                                            bool injected_keys_are_real) {
    const auto& registry = keyboard_registry();
    KeyboardCaptureSetup setup;
    setup.registry = registry;
    // The body runs on a detached thread after this function has returned, so it holds its own
    // copies of the registry pointer and the options.
    setup.hook = [registry, options = KeyboardHookOptions{window, injected_keys_are_real}](OneshotSender<bool> ready,
                                                                                            SharedFlag stop) {
        keyboard_hook_thread(std::move(ready), std::move(stop), registry, options);
    };
    return start_keyboard_capture(std::move(repaint), std::move(setup));
}

}  // namespace corvane
