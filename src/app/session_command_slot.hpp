#pragma once
// The running session's command sender, shared between the UI thread and the keyboard forwarder.

#include <memory>
#include <mutex>
#include <optional>

#include "core/channel.hpp"
#include "engine/session_command.hpp"

namespace corvane::app {

class SessionCommandSlot {
public:
    void set(Sender<SessionCommand> sender) {
        std::lock_guard lock(mutex_);
        sender_ = std::move(sender);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }
    std::optional<Sender<SessionCommand>> get() const {
        std::lock_guard lock(mutex_);
        return sender_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Sender<SessionCommand>> sender_;
};

using SharedSessionCommandSlot = std::shared_ptr<SessionCommandSlot>;

}  // namespace corvane::app
