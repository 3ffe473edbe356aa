#pragma once
// The open data channels of a session by label, and the slot of the remote video track.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvane {

class DataChannel;  // one data channel of the stack
class RemoteTrack;  // one remote media track of the stack

// Each operation takes the lock for itself alone; nothing else is done while it is held.
class OpenChannels {
public:
    // Replaces an entry of the same label.
    void insert(const std::string& label, std::shared_ptr<DataChannel> channel);
    std::shared_ptr<DataChannel> find(const std::string& label) const;
    // Removes the label's entry, whichever channel it holds.
    void remove(const std::string& label);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<DataChannel>> channels_;
};

struct RemoteVideo {
    std::shared_ptr<RemoteTrack> track;
    std::uint32_t ssrc = 0;
};

// Filled when a remote video track starts; a later track replaces the earlier one; never emptied.
class RemoteVideoSlot {
public:
    void store(RemoteVideo video);
    std::optional<RemoteVideo> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<RemoteVideo> video_;
};

}  // namespace corvane
