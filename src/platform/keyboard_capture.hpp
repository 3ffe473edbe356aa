#pragma once
// System keyboard capture on the viewing computer. While the remote screen holds the keyboard and this
// program's window is in front, keys that the desktop would act on first (Alt+Tab, the Windows keys,
// Print Screen) are swallowed locally and handed to the running session instead; every key the remote
// side saw pressed this way gets its release as soon as capture ends or the window loses the front.
//
// Three threads live for the whole process: "corvane-teclado" (the system hook), "corvane-teclado-liberar"
// (the release watcher) and "corvane-teclas" (the forwarder to the session).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/clock.hpp"

namespace corvane {

inline constexpr Duration HOOK_READY_TIMEOUT = std::chrono::seconds(3);
inline constexpr Duration RELEASE_WATCH_PERIOD = std::chrono::milliseconds(50);

// One key event of the capture. `code` is a name of KEY_CODE_TABLE (static storage).
struct CapturedKey {
    std::string_view code;
    bool down = false;  // a press or an auto-repeat; false for a release

    friend bool operator==(const CapturedKey&, const CapturedKey&) = default;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_shared_flag(bool value = false) { return std::make_shared<std::atomic<bool>>(value); }

// Hands one key to the running session as key input. The layer that knows the session's command type
// makes it (it wraps a copy of the session's command sender); a send to an ended session is dropped.
using SessionKeySender = std::function<void(std::string_view code, bool down)>;

// The running session's key sender, or nothing. The shell fills it when a session starts and empties
// it when the session ends; the forwarder copies it for each key. The lock is held only for a copy or
// a replacement.
class SessionKeySlot {
public:
    void fill(SessionKeySender sender) {
        std::lock_guard lock(mutex_);
        sender_ = std::move(sender);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }
    std::optional<SessionKeySender> get() const {
        std::lock_guard lock(mutex_);
        return sender_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<SessionKeySender> sender_;
};

// The handles the shell keeps for the capture.
struct KeyboardCaptureState {
    // The shell's per-frame decision that the system keyboard is captured now; null when system
    // capture is unavailable (the shell then relies on the window's own key events).
    SharedFlag capture;
    // The remote-screen view holds the keyboard: written by the shell every frame, read by the forwarder.
    SharedFlag keyboard_in_view;
    // Escape asked to leave keyboard capture: set by the forwarder, exchanged with false by the shell.
    SharedFlag leave_requested;
    // Ends the hook and the release watcher; set only when system capture is unavailable at start-up.
    SharedFlag stop;
    std::shared_ptr<SessionKeySlot> session_commands;
};

// The native id of the window whose keyboard is captured (an X window id on X11).
using CaptureWindowId = std::uint64_t;

// Starts the three threads and waits at most 3 s for the hook; logs which way it went. `repaint` asks
// the interface for a new frame (after an Escape that leaves capture). Run once per process.
// `injected_keys_are_real` is for tests that type through the system's own injection (XTest): such keys
// are then captured like the keyboard's own.
KeyboardCaptureState start_keyboard_capture(std::function<void()> repaint, CaptureWindowId window,
                                            bool injected_keys_are_real = false);

// The hook's counters since the process started.
struct KeyboardHookCounters {
    std::uint64_t events = 0;      // every key event the hook saw
    std::uint64_t injected = 0;    // those injected by a program on this computer
    std::uint64_t background = 0;  // those seen while another program's window was in front
};

KeyboardHookCounters keyboard_hook_counters();

}  // namespace corvane
