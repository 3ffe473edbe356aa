#pragma once
// One outgoing file (FileSendTask): read, announced, answered, sent in chunks. It runs beside the
// session task and shares with it only the transfer port and its one-shot answer.

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "engine/outgoing_file_state.hpp"
#include "engine/transfer_port.hpp"

namespace corvane {

struct FileSendInputs {
    std::filesystem::path path;
    std::string id;
    // true for "file:accept", false for "file:reject"; its end means the session is gone.
    Receiver<bool> answer;
    // Shared with the session, which marks a later "file:reject".
    std::shared_ptr<OutgoingFileState> state = std::make_shared<OutgoingFileState>();
    std::shared_ptr<TransferPort> port;
    // Both must outlive the task.
    Clock* clock = nullptr;
    boost::asio::thread_pool* blocking_pool = nullptr;
};

Task<void> run_file_send_task(FileSendInputs inputs);

// Starts the task on its own. An exception that escapes it ends the transfer with a notice, and is
// logged.
void spawn_file_send_task(const boost::asio::any_io_executor& executor, FileSendInputs inputs);

// The other side gave up a file it had accepted: its notice, and the end of the file's progress.
void post_not_saved_there(TransferPort& port);

}  // namespace corvane
