#pragma once
// The session as file transfers see it: the transfer channel and the session's events. The session
// gives the real one (session_transfers.cpp); tests give a fake.

#include <string>

#include "core/runtime.hpp"
#include "engine/engine_events.hpp"
#include "transport/peer_messages.hpp"

namespace corvane {

class TransferPort {
public:
    virtual ~TransferPort() = default;
    // Writes one message and hands it to the transfer channel; false when the channel is not open or
    // the send failed.
    virtual Task<bool> send(TransferMessage message) = 0;
    // Returns once the transfer channel has room for more file data: at once while little waits to go
    // out, else when the waiting amount has fallen or the channel is gone.
    virtual Task<void> wait_for_room() = 0;
    // Posts one event of the session.
    virtual void post(SessionEvent event) = 0;
};

inline void post_transfer_notice(TransferPort& port, std::string text, NoticeLevel level = NoticeLevel::Error) {
    port.post(SessionEvent::Notice{std::move(text), level});
}

inline void post_transfer_detail(TransferPort& port, std::string text) {
    port.post(SessionEvent::DetailText{std::move(text)});
}

}  // namespace corvane
