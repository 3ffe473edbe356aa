/*
 * Takes one offered file at a time from the other side to disk. An offer waits in incoming_ until
 * decide() opens the part file; on_chunk() then appends to it, and on_end() syncs it and renames
 * it to the destination. Failures after acceptance remove the part file, and the sender gets a
 * reject. incoming_ is used again after awaits, so each call must finish before the next one
 * starts on the same object.
 */
#include "engine/file_receiver.hpp"

#include <system_error>
#include <utility>

#include "core/base64.hpp"
#include "engine/file_transfer_rules.hpp"
#include "engine/session_rules.hpp"

namespace corvane {

namespace {

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Closes the transfer's part file and removes it; errors are ignored.
Task<void> remove_part_file(boost::asio::thread_pool& pool, IncomingTransfer transfer) {
    // An offer not accepted yet has neither a file nor a part path, so it costs no job on the
    // pool.
    if (!transfer.file && !transfer.part_path) co_return;
    auto remove = [file = std::move(transfer.file), part = std::move(transfer.part_path)] {
        if (file) file->close();
        if (part) remove_quietly(*part);
        return true;
    };
    (void)co_await run_blocking(pool, std::move(remove));
}

// "file:accept" (true) or "file:reject"; the outcome of the send is not needed.
Task<void> answer(TransferPort& port, std::string id, bool accept) {
    // The id moves into the message, so a caller that still needs it afterwards must keep its own
    // copy.
    TransferMessage message = accept ? TransferMessage(TransferMessage::Accept{std::move(id)})
                                     : TransferMessage(TransferMessage::Reject{std::move(id)});
    (void)co_await port.send(std::move(message));
}

// How the last step of a complete file went: the sync to disk, then the rename.
struct SaveOutcome {
    std::optional<std::string> write_error;
    std::optional<std::string> rename_error;
};

// Blocking. The destination is replaced in one step (rename), and only by a complete, synced file.
SaveOutcome save_part_file(OutputFile& file, const std::filesystem::path& part,
                           const std::filesystem::path& destination) {
    SaveOutcome outcome;
    // sync_and_close() gives an error text or nothing. On an error the rename is not reached, so a
    // file already at the destination keeps its content.
    if ((outcome.write_error = file.sync_and_close())) {
        remove_quietly(part);
        return outcome;
    }
    std::error_code error;
    // The part file sits in the destination's own folder (foto.jpg.corvane-part beside foto.jpg),
    // so the rename normally stays within one filesystem, which a one-step replacement needs.
    std::filesystem::rename(part, destination, error);
    if (error) {
        outcome.rename_error = error.message();
        remove_quietly(part);
    }
    return outcome;
}

}  // namespace

Task<void> FileReceiver::on_start(ReceiverContext context, TransferMessage::Start start) {
    // An offer still waiting for the user's decision blocks a new one just as a running transfer
    // does. Only the new id is refused; the transfer in incoming_ is left as it is.
    if (!context.files_permitted || incoming_) {
        co_await answer(context.port, std::move(start.id), false);
        co_return;
    }
    IncomingTransfer transfer;
    transfer.id = std::move(start.id);
    transfer.name = sanitize_file_name(start.name);
    transfer.size = start.size;
    // Destination, part path and file are still empty, so accepted() is false and chunks are
    // ignored until decide() fills them.
    incoming_ = std::move(transfer);
    context.port.post(SessionEvent::FileOffered{incoming_->id, incoming_->name, incoming_->size});
}

Task<void> FileReceiver::decide(ReceiverContext context, std::string id,
                                std::optional<std::filesystem::path> destination) {
    // A decision can come after its offer has gone or been replaced; the id check keeps it from
    // touching another file.
    if (!incoming_ || incoming_->id != id) co_return;
    if (incoming_->accepted()) {
        // The file is already being written: a second acceptance must not start it over, and a
        // refusal now gives it up with its part file.
        if (destination) co_return;
        // Emptied before the first await, so incoming_ no longer shows the transfer while the pool
        // deletes its file.
        auto taken = std::exchange(incoming_, std::nullopt);
        co_await remove_part_file(context.blocking_pool, std::move(*taken));
        co_await answer(context.port, std::move(id), false);
        co_return;
    }
    if (!destination) {
        incoming_.reset();
        co_await answer(context.port, std::move(id), false);
        co_return;
    }
    std::filesystem::path part = part_file_path(*destination);
    auto create = [part] {
        return std::optional<Result<std::shared_ptr<OutputFile>, std::string>>(OutputFile::create(part));
    };
    auto created = co_await run_blocking(context.blocking_pool, std::move(create));
    // Without a part file there is nowhere to write, so the user's acceptance becomes a reject for
    // the sender and a notice here.
    if (!created->ok()) {
        incoming_.reset();
        co_await answer(context.port, std::move(id), false);
        post_transfer_notice(context.port, fill(transfer_text::create_failed, created->error()));
        co_return;
    }
    // These three fields together make accepted() true. They are set before the accept goes out,
    // because the sender answers it with chunks, and on_chunk() drops those of a transfer that is
    // not accepted.
    incoming_->file = std::move(created->value());
    incoming_->destination = std::move(*destination);
    incoming_->part_path = std::move(part);
    co_await answer(context.port, std::move(id), true);
    post_transfer_detail(context.port, progress_text(0, incoming_->name));
}

Task<void> FileReceiver::on_chunk(ReceiverContext context, TransferMessage::Chunk chunk) {
    // Chunks of another transfer, or of one not accepted yet, are not this file's.
    if (!incoming_ || incoming_->id != chunk.id || !incoming_->accepted()) co_return;
    auto bytes = base64_decode(chunk.data);
    // Undecodable data is dropped without counting it, so the shortfall shows up in on_end(),
    // which compares the totals.
    if (!bytes) co_return;
    // Counted and checked before writing, so the part file does not grow past the announced size.
    // With size 20000, chunks of 12288 and 7712 bytes reach exactly 20000 and pass; one more byte
    // makes 20001 and discards the transfer.
    incoming_->received += bytes->size();
    if (incoming_->received > incoming_->size) {
        std::string text(transfer_text::exceeded);
        co_await discard(context, std::move(text));
        co_return;
    }
    auto write = [file = incoming_->file, bytes = std::move(*bytes)] { return file->append(bytes); };
    // Waiting for each append keeps the chunks in the order they arrived.
    auto failed = co_await run_blocking(context.blocking_pool, std::move(write));
    if (failed) {
        std::string text = fill(transfer_text::write_failed, *failed);
        co_await discard(context, std::move(text));
        co_return;
    }
    const std::uint64_t percent = transfer_percent(incoming_->received, incoming_->size);
    post_transfer_detail(context.port, progress_text(percent, incoming_->name));
}

Task<void> FileReceiver::on_end(ReceiverContext context, TransferMessage::End end) {
    if (!incoming_ || incoming_->id != end.id) co_return;
    IncomingTransfer transfer = std::move(*incoming_);
    incoming_.reset();
    // An end for an offer nobody accepted just withdraws it: no file exists and no answer is sent.
    if (!transfer.accepted()) co_return;
    // Too many bytes were already caught in on_chunk(), so this finds a short file, such as 12288
    // bytes of an announced 20000.
    if (transfer.received != transfer.size) {
        co_await remove_part_file(context.blocking_pool, std::move(transfer));
        co_await answer(context.port, std::move(end.id), false);
        post_transfer_notice(context.port, std::string(transfer_text::incomplete));
        co_return;
    }
    // The job gets copies, since the destination is needed again for the notice below.
    auto save = [file = transfer.file, part = *transfer.part_path, destination = *transfer.destination] {
        return save_part_file(*file, part, destination);
    };
    const SaveOutcome outcome = co_await run_blocking(context.blocking_pool, std::move(save));
    // Only failure is reported to the sender; a saved file sends nothing back.
    if (outcome.write_error || outcome.rename_error) co_await answer(context.port, std::move(end.id), false);
    if (outcome.write_error) {
        post_transfer_notice(context.port, fill(transfer_text::write_failed, *outcome.write_error));
    } else if (outcome.rename_error) {
        post_transfer_notice(context.port, fill(transfer_text::save_failed, *outcome.rename_error));
    } else {
        post_transfer_detail(context.port, fill(transfer_text::received, transfer.name));
        post_transfer_notice(context.port, fill(transfer_text::saved, transfer.destination->string()),
                             NoticeLevel::Success);
    }
}

Task<void> FileReceiver::discard(ReceiverContext context, std::string text) {
    if (auto taken = std::exchange(incoming_, std::nullopt)) {
        std::string id = taken->id;
        // Id and state are read before the transfer is moved away, because the move empties the
        // fields that accepted() tests.
        const bool accepted = taken->accepted();
        co_await remove_part_file(context.blocking_pool, std::move(*taken));
        if (accepted) co_await answer(context.port, std::move(id), false);
    }
    post_transfer_notice(context.port, std::move(text));
}

Task<void> FileReceiver::drop(boost::asio::thread_pool& blocking_pool) {
    if (auto taken = std::exchange(incoming_, std::nullopt))
        co_await remove_part_file(blocking_pool, std::move(*taken));
}

}  // namespace corvane
