/*
 * Guards a map of channels by label and a single video slot, each with its own mutex. Readers get
 * copies, so a result outlives later replacement or removal.
 */
#include "webrtc/open_channels.hpp"

#include <utility>

namespace corvane {

void OpenChannels::insert(const std::string& label, std::shared_ptr<DataChannel> channel) {
    // Declared before the lock, so it is destroyed after the unlock: a channel's destructor may
    // then take time or call back here without deadlock.
    std::shared_ptr<DataChannel> replaced;
    std::lock_guard lock(mutex_);
    auto& slot = channels_[label];
    replaced = std::exchange(slot, std::move(channel));
}

std::shared_ptr<DataChannel> OpenChannels::find(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(label);
    return it == channels_.end() ? nullptr : it->second;
}

void OpenChannels::remove(const std::string& label) {
    std::shared_ptr<DataChannel> removed;
    std::lock_guard lock(mutex_);
    if (auto it = channels_.find(label); it != channels_.end()) {
        removed = std::move(it->second);
        channels_.erase(it);
    }
}

std::size_t OpenChannels::size() const {
    std::lock_guard lock(mutex_);
    return channels_.size();
}

void RemoteVideoSlot::store(RemoteVideo video) {
    // Outlives the lock, as in insert.
    std::optional<RemoteVideo> replaced;
    std::lock_guard lock(mutex_);
    replaced = std::exchange(video_, std::move(video));
}

std::optional<RemoteVideo> RemoteVideoSlot::get() const {
    std::lock_guard lock(mutex_);
    return video_;
}

}  // namespace corvane
