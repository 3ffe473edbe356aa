/*
 * Sends one file to the other side as its own coroutine: it reads the whole file into memory,
 * announces it, waits for the answer, then sends Base64 chunks and an end message. A failure at
 * one of these steps posts a notice and ends the task. The session reaches it through the answer
 * channel and the shared state, which is checked before each chunk and once more after the end
 * message.
 */
#include "engine/file_send_task.hpp"

#include <algorithm>
#include <optional>

#include "core/base64.hpp"
#include "engine/file_transfer_rules.hpp"
#include "engine/session_rules.hpp"
#include "platform/transfer_files.hpp"

namespace corvane {

namespace {

// The whole file, or none after the notice that ends the task.
Task<std::optional<FileBytes>> read_for_sending(const FileSendInputs& inputs) {
    auto read = [path = inputs.path] {
        return std::optional<Result<FileRead, std::string>>(read_file_within(path, FILE_SIZE_LIMIT));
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
    co_return std::move(result->value().content);
}

// True when the other side accepted within FILE_ACCEPT_TIMEOUT.
Task<bool> wait_for_answer(FileSendInputs& inputs) {
    // A timeout, a reject and a closed answer channel all give false, so the caller shows one text
    // for the three. Index 0 is the deadline, index 1 the channel, whose value is empty once it
    // has closed.
    const Instant deadline = inputs.clock->now() + FILE_ACCEPT_TIMEOUT;
    auto answer = co_await select(*inputs.clock, deadline, &inputs.answer);
    if (answer.index() == 0) co_return false;
    const auto& value = std::get<1>(answer);
    co_return value.has_value() && *value;
}

}  // namespace

Task<void> run_file_send_task(FileSendInputs inputs) {
    TransferPort& port = *inputs.port;
    auto file = co_await read_for_sending(inputs);
    if (!file) co_return;
    const std::string name = announced_file_name(inputs.path);
    const std::span<const std::uint8_t> bytes = file->bytes();
    // The size comes from the bytes actually read, since the receiver rejects a file whose chunks
    // do not add up to the announced number.
    const std::uint64_t size = bytes.size();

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
    // A file of 30000 bytes goes out at offsets 0, 12288 and 24576 with lengths 12288, 12288 and
    // 5424, showing 40, 81 and 100 percent. An empty file skips the loop and sends only start and
    // end.
    for (std::size_t offset = 0; offset < bytes.size(); offset += FILE_CHUNK_BYTES) {
        if (inputs.state->given_up()) {
            post_not_saved_there(port);
            co_return;
        }
        // Waits before encoding, so a paused transfer does not hold an extra encoded chunk.
        co_await port.wait_for_room();
        const std::size_t length = std::min(FILE_CHUNK_BYTES, bytes.size() - offset);
        TransferMessage chunk = TransferMessage::Chunk{inputs.id, base64_encode(bytes.subspan(offset, length))};
        // Encoded bytes are not read again: their memory goes back while the rest is sent.
        file->release_before(offset + length);
        if (!co_await port.send(std::move(chunk))) {
            post_transfer_notice(port, std::string(transfer_text::interrupted));
            co_return;
        }
        const std::uint64_t percent = transfer_percent(offset + length, size);
        // Posts only when the whole percent changes: 10000000 bytes make 814 chunks but at most
        // 100 updates.
        if (percent != last_percent) {
            post_transfer_detail(port, progress_text(percent, name));
            last_percent = percent;
        }
    }
    TransferMessage end = TransferMessage::End{inputs.id};
    (void)co_await port.send(std::move(end));
    // The other side can still reject after the last chunk, and a false result leads to that
    // notice. The callback refers to locals of this coroutine, so it must not be kept beyond the
    // call.
    if (!inputs.state->finish_sent([&] { post_transfer_detail(port, fill(transfer_text::sent, name)); }))
        post_not_saved_there(port);
}

namespace {

// The task, ended by a notice when an exception escapes it; the exception goes on to the spawn's log.
Task<void> run_file_send_task_reporting_failure(FileSendInputs inputs) {
    // Keeps its own hold on the port, because inputs is moved into the inner task before a failure
    // can be reported. The handler uses plain posts, as co_await is not allowed inside a catch
    // block.
    std::shared_ptr<TransferPort> port = inputs.port;
    try {
        co_await run_file_send_task(std::move(inputs));
    } catch (...) {
        post_transfer_notice(*port, std::string(transfer_text::interrupted));
        post_transfer_detail(*port, std::string(transfer_text::ready));
        throw;
    }
}

}  // namespace

void spawn_file_send_task(const boost::asio::any_io_executor& executor, FileSendInputs inputs) {
    spawn_task(executor, run_file_send_task_reporting_failure(std::move(inputs)));
}

void post_not_saved_there(TransferPort& port) {
    post_transfer_notice(port, std::string(transfer_text::not_saved_there));
    post_transfer_detail(port, std::string(transfer_text::ready));
}

}  // namespace corvane
