#pragma once
// The one file a session receives at a time: the offer, the user's decision, the part file beside the
// chosen destination, the chunks, the end and every way it can fail. Runs on the session task; its
// file operations run on the pool for blocking work and are awaited.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "core/runtime.hpp"
#include "engine/transfer_port.hpp"
#include "platform/transfer_files.hpp"
#include "transport/peer_messages.hpp"

namespace corvane {

struct IncomingTransfer {
    std::string id;
    std::string name;  // as announced, cleaned
    std::optional<std::filesystem::path> destination;
    std::optional<std::filesystem::path> part_path;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
    std::shared_ptr<OutputFile> file;  // the part file, open

    // The user accepted it and its part file is open.
    bool accepted() const { return destination && part_path && file; }
};

// What the receiving side uses of its session.
struct ReceiverContext {
    TransferPort& port;
    boost::asio::thread_pool& blocking_pool;
    bool files_permitted = false;
};

class FileReceiver {
public:
    // A valid "file:start": offered to the user, or refused at once (no permission, one already here).
    Task<void> on_start(ReceiverContext context, TransferMessage::Start start);
    // The user's decision: a destination accepts, none refuses.
    Task<void> decide(ReceiverContext context, std::string id, std::optional<std::filesystem::path> destination);
    Task<void> on_chunk(ReceiverContext context, TransferMessage::Chunk chunk);
    Task<void> on_end(ReceiverContext context, TransferMessage::End end);
    // Ends the incoming transfer (if any) with an error notice; its part file is removed. The sender
    // of an accepted file is told with "file:reject", as for any accepted file that is not saved.
    Task<void> discard(ReceiverContext context, std::string text);
    // At the end of the session: forgets the incoming transfer and removes its part file, silently.
    Task<void> drop(boost::asio::thread_pool& blocking_pool);

    const std::optional<IncomingTransfer>& current() const { return incoming_; }

private:
    std::optional<IncomingTransfer> incoming_;
};

}  // namespace corvane
