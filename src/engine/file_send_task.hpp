#pragma once
// One outgoing file (FileSendTask): read, announced, answered, sent in chunks. It runs beside the
// session task and shares with it only the transfer port and its one-shot answer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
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

// A file read for sending: its bytes, or none when it holds more than `limit` bytes.
struct FileToSend {
    std::vector<std::uint8_t> bytes;
    bool too_large = false;
};

// Blocking. Reads at most `limit` + 1 bytes, and nothing at all from a regular file whose size is
// already above the limit; the failure is the system's error text.
Result<FileToSend, std::string> read_file_to_send(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace corvane
