#pragma once
// The session's file transfers: the one incoming file and the outgoing files waiting for an answer.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "engine/file_receiver.hpp"
#include "engine/outgoing_file_state.hpp"
#include "transport/peer_messages.hpp"

namespace corvane {

struct SessionShared;

// Completed with the other side's answer to an outgoing file: true for "file:accept".
using TransferWaiter = OneshotSender<bool>;

struct SessionTransfers {
    FileReceiver incoming;
    std::map<std::string, TransferWaiter> waiters;
    // Every outgoing file of the session until the other side refuses or gives it up.
    std::map<std::string, std::shared_ptr<OutgoingFileState>> outgoing;
};

// A valid message of the transfer channel.
Task<void> handle_transfer_message(SessionShared& shared, TransferMessage message);
// SessionCommand::SendFile and SessionCommand::DecideFile.
Task<void> start_file_send(SessionShared& shared, std::filesystem::path path);
Task<void> decide_file(SessionShared& shared, std::string id, std::optional<std::filesystem::path> path);
// At the end of the session: forgets the incoming file and removes its part file.
Task<void> drop_incoming_transfer(SessionShared& shared);

}  // namespace corvane
