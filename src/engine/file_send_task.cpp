#include "engine/file_send_task.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "core/base64.hpp"
#include "engine/file_transfer_rules.hpp"
#include "engine/session_rules.hpp"

namespace corvane {

namespace {

Failure<std::string> system_failure(int error) { return fail(std::string(std::strerror(error))); }

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The whole file, or the notice that ends the task.
Task<std::optional<std::vector<std::uint8_t>>> read_for_sending(const FileSendInputs& inputs) {
    auto read = [path = inputs.path] {
        return std::optional<Result<FileToSend, std::string>>(read_file_to_send(path, FILE_SIZE_LIMIT));
    };
    auto result = co_await run_blocking(*inputs.blocking_pool, std::move(read));
    if (!result->ok()) {
        post_transfer_notice(*inputs.port, fill(transfer_text::read_failed, result->error()));
        co_return std::nullopt;
    }
    if (result->value().too_large) {
        post_transfer_notice(*inputs.port, std::string(transfer_text::too_large));
        co_return std::nullopt;
    }
    co_return std::move(result->value().bytes);
}

// True when the other side accepted within FILE_ACCEPT_TIMEOUT.
Task<bool> wait_for_answer(FileSendInputs& inputs) {
    const Instant deadline = inputs.clock->now() + FILE_ACCEPT_TIMEOUT;
    auto answer = co_await select(*inputs.clock, deadline, &inputs.answer);
    if (answer.index() == 0) co_return false;
    const auto& value = std::get<1>(answer);
    co_return value.has_value() && *value;
}

}  // namespace

Result<FileToSend, std::string> read_file_to_send(const std::filesystem::path& path, std::uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_failure(errno);
    OpenFile file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return system_failure(errno);
    FileToSend out;
    const bool regular = S_ISREG(status.st_mode);
    if (regular && static_cast<std::uint64_t>(status.st_size) > limit) {
        out.too_large = true;
        return out;
    }
    // One byte more than the file should hold shows a file that grew, or a device without end.
    const std::uint64_t most = limit + 1;
    // A regular file fits at once; others (and files that report no size) grow as they are read.
    const std::uint64_t room = std::min<std::uint64_t>(
        most, std::max<std::uint64_t>(regular ? static_cast<std::uint64_t>(status.st_size) + 1 : 0, 1 << 16));
    std::vector<std::uint8_t>& bytes = out.bytes;
    bytes.resize(room);
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (filled >= most) break;
            bytes.resize(std::min<std::uint64_t>(most, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) {
        out.bytes = {};
        out.too_large = true;
        return out;
    }
    bytes.resize(filled);
    return out;
}

Task<void> run_file_send_task(FileSendInputs inputs) {
    TransferPort& port = *inputs.port;
    auto bytes = co_await read_for_sending(inputs);
    if (!bytes) co_return;
    const std::string name = announced_file_name(inputs.path);
    const std::uint64_t size = bytes->size();

    TransferMessage start = TransferMessage::Start{inputs.id, name, size};
    if (!co_await port.send(std::move(start))) {
        post_transfer_notice(port, std::string(transfer_text::channel_connecting));
        co_return;
    }
    post_transfer_detail(port, fill(transfer_text::waiting, name));

    if (!co_await wait_for_answer(inputs)) {
        post_transfer_notice(port, std::string(transfer_text::refused));
        post_transfer_detail(port, std::string(transfer_text::ready));
        co_return;
    }

    std::uint64_t last_percent = 0;
    for (std::size_t offset = 0; offset < bytes->size(); offset += FILE_CHUNK_BYTES) {
        co_await port.wait_for_room();
        const std::size_t length = std::min(FILE_CHUNK_BYTES, bytes->size() - offset);
        TransferMessage chunk =
            TransferMessage::Chunk{inputs.id, base64_encode(std::span(bytes->data() + offset, length))};
        if (!co_await port.send(std::move(chunk))) {
            post_transfer_notice(port, std::string(transfer_text::interrupted));
            co_return;
        }
        const std::uint64_t percent = transfer_percent(offset + length, size);
        if (percent != last_percent) {
            post_transfer_detail(port, progress_text(percent, name));
            last_percent = percent;
        }
    }
    TransferMessage end = TransferMessage::End{inputs.id};
    (void)co_await port.send(std::move(end));
    post_transfer_detail(port, fill(transfer_text::sent, name));
}

}  // namespace corvane
