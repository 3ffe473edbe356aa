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
#include "engine/transfer_port.hpp"

namespace corvane {

struct FileSendInputs {
    std::filesystem::path path;
    std::string id;
    // true for "file:accept", false for "file:reject"; its end means the session is gone.
    Receiver<bool> answer;
    std::shared_ptr<TransferPort> port;
    // Both must outlive the task.
    Clock* clock = nullptr;
    boost::asio::thread_pool* blocking_pool = nullptr;
};

Task<void> run_file_send_task(FileSendInputs inputs);

}  // namespace corvane
