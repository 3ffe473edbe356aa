#pragma once
// What a session shares with its two audio threads, and the handle it keeps while they run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/channel.hpp"

namespace corvane::media {

// Every field is read and written on its own, without ordering.
struct AudioControl {
    std::atomic<std::uint64_t> remote_audible_until{0};  // Unix milliseconds
    std::atomic<bool> stop{false};
    std::atomic<bool> microphone{false};
    std::atomic<bool> muted{false};
};

// One received Opus packet for the playback thread; `lost` when packets were missed before it.
struct AudioPacket {
    std::vector<std::uint8_t> payload;
    bool lost = false;
};

// The session's hold on its running audio. Dropping it sets `stop` first, then lets the packet
// channel close.
class SessionAudio {
public:
    SessionAudio(Sender<AudioPacket> packets, std::shared_ptr<AudioControl> control)
        : packets_(std::move(packets)), control_(std::move(control)) {}
    SessionAudio(SessionAudio&&) noexcept = default;
    SessionAudio& operator=(SessionAudio&& other) noexcept {
        if (this != &other) {
            stop();
            packets_ = std::move(other.packets_);
            control_ = std::move(other.control_);
        }
        return *this;
    }
    ~SessionAudio() { stop(); }

    const Sender<AudioPacket>& packets() const { return packets_; }
    AudioControl& control() const { return *control_; }

private:
    void stop() {
        if (control_) control_->stop.store(true, std::memory_order_relaxed);
        control_.reset();
        packets_.reset();
    }

    Sender<AudioPacket> packets_;
    std::shared_ptr<AudioControl> control_;
};

}  // namespace corvane::media
