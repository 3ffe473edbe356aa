// The session's side of file transfers: the transfer messages of the other side, the user's file
// commands, the answers for the outgoing files and the clean-up at the end.

#include <boost/asio/this_coro.hpp>

#include "engine/file_send_task.hpp"
#include "engine/file_transfer_rules.hpp"
#include "engine/session_shared.hpp"

namespace corvane {

namespace {

// The session's transfer channel and event sink, usable beside the session task and after its end: it
// shares the peer connection and its open channels, not the session's event stream.
class PeerTransferPort final : public TransferPort {
public:
    explicit PeerTransferPort(const SessionShared& shared) : sink_(shared.sink), session_id_(shared.session_id) {
        peer_.pc = shared.peer.pc;
        peer_.open_channels = shared.peer.open_channels;
        peer_.runtime = shared.peer.runtime;
        peer_.role = shared.peer.role;
    }

    Task<bool> send(TransferMessage message) override {
        co_return co_await send_transfer_message(peer_, std::move(message));
    }

    Task<void> wait_for_room() override {
        auto channel = peer_.open_channels->find(std::string(TRANSFER_CHANNEL_LABEL));
        if (!channel || buffered_amount(*channel) <= TRANSFER_HIGH_WATER) co_return;
        co_await wait_for_buffered_amount_low(std::move(channel), TRANSFER_LOW_WATER);
    }

    void post(SessionEvent event) override {
        forward_engine_event(sink_, EngineEvent::Session{std::move(event), session_id_});
    }

private:
    RtcPeer peer_;
    EngineEventSink sink_;
    Uuid session_id_;
};

void answer_waiter(SessionShared& shared, const std::string& id, bool accepted) {
    if (auto waiter = shared.transfers.waiters.extract(id)) (void)waiter.mapped().send(accepted);
}

// "file:reject": a refusal while the file waits for its answer, else the other side gave up the file
// it had accepted (and perhaps already received whole).
void refuse_or_give_up(SessionShared& shared, const std::string& id) {
    auto outgoing = shared.transfers.outgoing.extract(id);
    if (shared.transfers.waiters.contains(id)) {
        answer_waiter(shared, id, false);
        return;
    }
    if (!outgoing) return;
    PeerTransferPort port(shared);
    outgoing.mapped()->give_up([&] { post_not_saved_there(port); });
}

}  // namespace

Task<void> handle_transfer_message(SessionShared& shared, TransferMessage message) {
    using M = TransferMessage;
    PeerTransferPort port(shared);
    const ReceiverContext context{port, *shared.services.blocking_pool, shared.permissions.files};
    FileReceiver& incoming = shared.transfers.incoming;
    if (auto* start = std::get_if<M::Start>(&message.value)) {
        co_await incoming.on_start(context, std::move(*start));
    } else if (auto* chunk = std::get_if<M::Chunk>(&message.value)) {
        co_await incoming.on_chunk(context, std::move(*chunk));
    } else if (auto* end = std::get_if<M::End>(&message.value)) {
        co_await incoming.on_end(context, std::move(*end));
    } else if (auto* accept = std::get_if<M::Accept>(&message.value)) {
        answer_waiter(shared, accept->id, true);
    } else if (auto* reject = std::get_if<M::Reject>(&message.value)) {
        refuse_or_give_up(shared, reject->id);
    }
}

Task<void> start_file_send(SessionShared& shared, std::filesystem::path path) {
    if (!shared.permissions.files) {
        post_notice(shared, std::string(transfer_text::files_refused), NoticeLevel::Error);
        co_return;
    }
    std::string id = Uuid::random().to_string();
    auto [waiter, answer] = make_oneshot<bool>();
    shared.transfers.waiters.emplace(id, std::move(waiter));
    auto state = std::make_shared<OutgoingFileState>();
    shared.transfers.outgoing.emplace(id, state);
    FileSendInputs inputs{std::move(path), std::move(id), std::move(answer), std::move(state),
                          std::make_shared<PeerTransferPort>(shared), &shared.clock, shared.services.blocking_pool};
    spawn_file_send_task(co_await boost::asio::this_coro::executor, std::move(inputs));
}

Task<void> decide_file(SessionShared& shared, std::string id, std::optional<std::filesystem::path> path) {
    PeerTransferPort port(shared);
    const ReceiverContext context{port, *shared.services.blocking_pool, shared.permissions.files};
    co_await shared.transfers.incoming.decide(context, std::move(id), std::move(path));
}

Task<void> drop_incoming_transfer(SessionShared& shared) {
    co_await shared.transfers.incoming.drop(*shared.services.blocking_pool);
}

}  // namespace corvane
