#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// The agent token that authorises "device:inventory", shared by the host task and the inventory upload.
// The lock is held only for a copy or a replacement.
class AgentTokenSlot {
public:
    explicit AgentTokenSlot(std::optional<std::string> token = std::nullopt) : token_(std::move(token)) {}

    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return token_;
    }
    void set(std::optional<std::string> token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
};

using SharedAgentTokenSlot = std::shared_ptr<AgentTokenSlot>;

}  // namespace corvane
