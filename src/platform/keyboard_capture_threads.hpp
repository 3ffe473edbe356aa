#pragma once
// Inside the system keyboard capture: the process-wide registry that the hook reaches the capture
// through, the hook's decision for one key event, and the bodies of the three threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "platform/keyboard_capture.hpp"

namespace corvane {

// One key event as the system's hook reports it.
struct KeyboardEvent {
    // The system's scan code: its low 16 bits and `extended` name the key position (KEY_CODE_TABLE);
    // a position the table does not hold (a media key, say) is not captured.
    std::uint32_t scan_code = 0;
    bool extended = false;
    bool released = false;
    // Produced by a program on this computer (SendInput, XTest): never captured.
    bool injected = false;
};

// Marks the Control press that Windows generates along with AltGr: never captured, so that only the
// real right Alt is.
inline constexpr std::uint32_t SYNTHETIC_CONTROL_BIT = 0x200;

enum class KeyVerdict { Pass, Swallow };

// What the hook reaches the capture through (the system calls a hook without context): the sender of
// captured keys, the capture flag, the keys swallowed as pressed and not yet seen released, whether the
// window is in front, and the counters. The pressed set is changed and the keys are sent under one
// lock, so that the watcher's release of a key never overtakes the hook's press of it and never
// repeats a release the hook already sent.
class KeyboardRegistry {
public:
    // Replaces the content: drops an earlier sender, flag and pressed set. The counters carry on.
    void reset(Sender<CapturedKey> captured_keys, SharedFlag capture);

    // The decision for one event. A swallowed key has been sent on as a CapturedKey; a passed one must
    // reach the rest of the system untouched. Never blocks beyond one short lock.
    KeyVerdict hook_event(const KeyboardEvent& event);

    // Empties the pressed set and sends a release for each key it held (nothing without a sender).
    void release_pressed();

    // Whether this program's window is in front, as the system backend last saw it.
    void set_window_in_front(bool in_front) { window_in_front_.store(in_front); }
    bool window_in_front() const { return window_in_front_.load(); }

    // The capture flag of the last reset; false before one.
    bool capture_on() const;

    KeyboardHookCounters counters() const;

private:
    mutable std::mutex mutex_;
    Sender<CapturedKey> captured_keys_;
    SharedFlag capture_;
    std::set<std::string_view> pressed_;
    std::atomic<bool> window_in_front_{false};
    std::atomic<std::uint64_t> events_{0};
    std::atomic<std::uint64_t> injected_{0};
    std::atomic<std::uint64_t> background_{0};
};

// The process's registry, created on first use and never destroyed (its threads outlive everything).
const std::shared_ptr<KeyboardRegistry>& keyboard_registry();

// What the system hook thread needs besides its ready report and the stop flag.
struct KeyboardHookOptions {
    CaptureWindowId window = 0;
    // For tests that type through the system's own injection (XTest): take injected keys as real ones.
    bool injected_keys_are_real = false;
};

// The system hook: reports on `ready` whether it could be installed, then feeds every key event to
// `registry` and keeps the registry's in-front mark until `stop` is set. Implemented per system.
void keyboard_hook_thread(OneshotSender<bool> ready, SharedFlag stop, std::shared_ptr<KeyboardRegistry> registry,
                          KeyboardHookOptions options);

// Every 50 ms, while capture is off or the window is not in front, releases every pressed key; ends
// once `stop` is set (looked at before the first check and after every pause).
void key_release_watcher(SharedFlag stop, SharedFlag capture, std::shared_ptr<KeyboardRegistry> registry);

// What the forwarder does with each captured key.
class KeyForwarder {
public:
    KeyForwarder(SharedFlag keyboard_in_view, SharedFlag leave_requested, std::function<void()> repaint,
                 std::shared_ptr<SessionKeySlot> session_commands,
                 std::shared_ptr<std::atomic<bool>> first_key_logged = process_first_key_logged());

    // The first key of the process writes its log line. Escape while the view holds the keyboard asks to
    // leave capture (press) or is dropped (release); every other key goes to the session in the slot,
    // or nowhere when the slot is empty.
    void forward(const CapturedKey& key);

    // Set once the process has logged its first captured key.
    static const std::shared_ptr<std::atomic<bool>>& process_first_key_logged();

private:
    SharedFlag keyboard_in_view_;
    SharedFlag leave_requested_;
    std::function<void()> repaint_;
    std::shared_ptr<SessionKeySlot> session_commands_;
    std::shared_ptr<std::atomic<bool>> first_key_logged_;
};

// Forwards every key received until the channel ends.
void keyboard_forward_thread(Receiver<CapturedKey> keys, KeyForwarder forwarder);

using KeyboardHookBody = std::function<void(OneshotSender<bool> ready, SharedFlag stop)>;

// start_keyboard_capture with its parts chosen by the caller.
struct KeyboardCaptureSetup {
    std::shared_ptr<KeyboardRegistry> registry;
    // The body of "corvane-teclado"; it feeds the registry above.
    KeyboardHookBody hook;
    Duration ready_timeout = HOOK_READY_TIMEOUT;
    std::shared_ptr<std::atomic<bool>> first_key_logged = KeyForwarder::process_first_key_logged();
};

KeyboardCaptureState start_keyboard_capture(std::function<void()> repaint, KeyboardCaptureSetup setup);

}  // namespace corvane
