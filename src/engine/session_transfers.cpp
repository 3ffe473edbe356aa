// File transfers of a session. Until they are built, an offered file is refused at once (its sender
// does not wait for an answer that cannot come) and the user's file commands say why nothing happens.

#include "engine/session_shared.hpp"

namespace corvane {

Task<void> handle_transfer_message(SessionShared& shared, TransferMessage message) {
    if (auto* start = std::get_if<TransferMessage::Start>(&message.value)) {
        TransferMessage reject = TransferMessage::Reject{start->id};
        (void)co_await send_transfer_message(shared.peer, std::move(reject));
        co_return;
    }
    if (auto* accept = std::get_if<TransferMessage::Accept>(&message.value)) {
        if (auto waiter = shared.transfers.waiters.extract(accept->id)) (void)waiter.mapped().send(true);
    } else if (auto* reject = std::get_if<TransferMessage::Reject>(&message.value)) {
        if (auto waiter = shared.transfers.waiters.extract(reject->id)) (void)waiter.mapped().send(false);
    }
}

Task<void> start_file_send(SessionShared& shared, std::filesystem::path) {
    post_notice(shared, std::string(session_text::files_not_yet), NoticeLevel::Error);
    co_return;
}

Task<void> decide_file(SessionShared& shared, std::string, std::optional<std::filesystem::path>) {
    post_notice(shared, std::string(session_text::files_not_yet), NoticeLevel::Error);
    co_return;
}

Task<void> drop_incoming_transfer(SessionShared& shared) {
    auto incoming = std::exchange(shared.transfers.incoming, std::nullopt);
    if (!incoming || !incoming->part_path) co_return;
    auto remove = [path = *incoming->part_path] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return true;
    };
    (void)co_await run_blocking(*shared.services.blocking_pool, std::move(remove));
}

}  // namespace corvane
