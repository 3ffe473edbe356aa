/*
 * Runs two WebRTC peers in one process and carries their signalling between them through in-memory
 * queues, so a test can connect them without a server. PeerPair::build() creates both endpoints
 * and spawns one drive() loop for each; start_negotiation() then has the guest send an offer. Each
 * loop takes peer events, signalling from the other side and steps queued by run(), one at a time,
 * so the peer and its tracks are worked on by that loop. The test thread sees the results through
 * the recorded events, which mutex_ guards and changed_ announces. close() must see both loops end
 * before the endpoints go away.
 */
#include "webrtc/peer_pair.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace corvane::testing {

// Events recorded before the call count too, since the predicate is checked before any waiting. It
// runs with mutex_ held, so it should look only at the vector it is given. The result is false if
// it still fails at the timeout.
bool Endpoint::wait_for(const std::function<bool(const std::vector<RtcEvent>&)>& ready,
                        std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(events_); });
}

std::vector<RtcEvent> Endpoint::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Json> Endpoint::local_candidates() {
    std::lock_guard lock(mutex_);
    return local_candidates_;
}

bool Endpoint::wait_for_local_candidates(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return local_candidates_.size() >= count; });
}

bool Endpoint::wait_for_message_bytes(std::uint64_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_message_bytes_ >= bytes; });
}

// Local candidates go to their own list and do not appear in events(). With count_only_ set,
// message text is dropped but its size still counts: messages of 600 and 400 bytes satisfy
// wait_for_message_bytes(1000) while events_ gains nothing.
void Endpoint::record(RtcEvent event) {
    {
        std::lock_guard lock(mutex_);
        const auto* message = event.get_if<RtcEvent::ChannelMessage>();
        if (message != nullptr) received_message_bytes_ += message->text.size();
        if (auto* candidate = event.get_if<RtcEvent::LocalCandidate>()) {
            local_candidates_.push_back(candidate->candidate);
        } else if (message == nullptr || !count_only_) {
            events_.push_back(std::move(event));
        }
    }
    changed_.notify_all();
}

// Blocks until drive() has run the step to its end, so a step may capture the caller's locals by
// reference. Calling this from within a step would deadlock, because the loop that must finish the
// step would be the one waiting.
void Endpoint::run(Runtime&, Step step) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    steps_tx_.try_send([step = std::move(step), done](Endpoint& self) -> Task<void> {
        co_await step(self);
        done->set_value();
    });
    finished.wait();
}

Task<void> Endpoint::route(Json payload, Endpoint& other, bool audio) {
    if (payload.contains("description")) {
        auto description = read_session_description(payload["description"]);
        if (!description) co_return;
        const bool offer = description->type == RtcSdpType::Offer;
        if (!(co_await set_remote_description(peer, *description))) co_return;
        // The queue is emptied as it is read, so a later description, such as one after an ICE
        // restart, does not add the same candidates again.
        for (auto& candidate : std::exchange(pending_candidates_, {}))
            (void)co_await add_remote_candidate(peer, std::move(candidate));
        if (!offer) co_return;
        // Tracks go in before the answer is created so that it covers them. The null checks keep a
        // second offer from adding them twice.
        if (role == SessionRole::Host && !screen_track) {
            if (auto track = co_await add_screen_track(peer)) screen_track = std::move(*track);
        }
        if (audio && !audio_track) {
            if (auto track = co_await add_audio_track(peer)) audio_track = std::move(*track);
        }
        auto answer = co_await create_answer(peer);
        if (!answer || !(co_await set_local_description(peer, *answer))) co_return;
        auto local = co_await serialize_local_description(peer);
        if (local) other.inbox_tx_.try_send(Json{{"description", *local}});
        co_return;
    }
    if (payload.contains("candidate") && !payload["candidate"].is_null()) {
        // A candidate can't be applied until the remote description is set, so an early one waits
        // in pending_candidates_. A null candidate carries nothing to add and is ignored.
        if (!(co_await remote_description(peer))) {
            pending_candidates_.push_back(payload["candidate"]);
            co_return;
        }
        (void)co_await add_remote_candidate(peer, payload["candidate"]);
    }
}

Task<void> Endpoint::drive(Endpoint& other, Clock& clock, bool audio) {
    while (true) {
        auto next = co_await select(clock, std::nullopt, &peer.events_rx, &inbox_rx_, &steps_rx_);
        if (auto* event = std::get_if<1>(&next)) {
            if (!*event) co_return;
            // Forwarding comes before record(), which takes the event by move.
            if (auto* candidate = (*event)->get_if<RtcEvent::LocalCandidate>())
                other.inbox_tx_.try_send(Json{{"candidate", candidate->candidate}});
            record(std::move(**event));
        } else if (auto* payload = std::get_if<2>(&next)) {
            if (!*payload) co_return;
            co_await route(std::move(**payload), other, audio);
        } else if (auto* step = std::get_if<3>(&next)) {
            if (!*step) co_return;
            // The step stays in next while its coroutine runs, which keeps the lambda's captures
            // alive across suspensions.
            co_await (**step)(*this);
        }
    }
}

PeerPair::PeerPair(Runtime& runtime, PeerPairOptions options) : runtime_(runtime), options_(std::move(options)) {}

PeerPair::~PeerPair() { close(); }

bool PeerPair::build(std::string* problem) {
    RtcPeerOptions peer_options;
    peer_options.local_addresses = options_.local_addresses;
    for (SessionRole role : {SessionRole::Guest, SessionRole::Host}) {
        auto built = block_on(runtime_, build_rtc_peer(role, {}, peer_options));
        if (!built) {
            if (problem) *problem = format_rtc_error(built.error());
            return false;
        }
        auto endpoint = std::unique_ptr<Endpoint>(new Endpoint(role, std::move(*built)));
        std::tie(endpoint->inbox_tx_, endpoint->inbox_rx_) = make_unbounded_channel<Json>();
        std::tie(endpoint->steps_tx_, endpoint->steps_rx_) = make_unbounded_channel<Endpoint::Step>();
        (role == SessionRole::Guest ? guest_ : host_) = std::move(endpoint);
    }
    // Captures nothing on purpose: parameters are copied into the coroutine frame, but captures
    // would die with this lambda when build() returns. Both endpoints must exist before either
    // loop starts, as each holds a reference to the other.
    auto drive = [](Endpoint& self, Endpoint& other, Clock& clock, bool audio) -> Task<void> {
        co_await self.drive(other, clock, audio);
        self.finished_.set_value();
    };
    runtime_.spawn(drive(*guest_, *host_, runtime_.clock(), options_.audio));
    runtime_.spawn(drive(*host_, *guest_, runtime_.clock(), options_.audio));
    return true;
}

// Input messages may arrive out of order and are never resent, so a lost one does not delay those
// after it. Other labels keep the defaults.
DataChannelOptions standard_channel_options(const std::string& label) {
    DataChannelOptions options;
    if (label == input_label) {
        options.ordered = false;
        options.max_retransmits = 0;
    }
    return options;
}

// Returns once the offer is in the host's inbox, not once connected; callers wait on events for
// that. Candidates raised during the step stay unread until it ends, so the offer is queued ahead
// of them.
void PeerPair::start_negotiation() {
    const bool audio = options_.audio;
    Endpoint& host = *host_;
    guest_->run(runtime_, [audio, &host](Endpoint& self) -> Task<void> {
        if (audio) {
            if (auto track = co_await add_audio_track(self.peer)) self.audio_track = std::move(*track);
        }
        for (const char* label : {control_label, input_label, transfer_label})
            (void)co_await create_data_channel(self.peer, label, standard_channel_options(label));
        (void)co_await add_video_receive_transceiver(self.peer);
        auto offer = co_await create_local_description(self.peer);
        if (!offer) co_return;
        self.offers_sent.push_back(*offer);
        host.inbox_tx_.try_send(Json{{"description", *offer}});
    });
}

void PeerPair::restart_ice_from_guest() {
    Endpoint& host = *host_;
    guest_->run(runtime_, [&host](Endpoint& self) -> Task<void> {
        if (!(co_await restart_ice(self.peer))) co_return;
        auto offer = co_await create_local_description(self.peer);
        if (!offer) co_return;
        self.offers_sent.push_back(*offer);
        host.inbox_tx_.try_send(Json{{"description", *offer}});
    });
}

void PeerPair::close() {
    for (auto* endpoint : {guest_.get(), host_.get()}) {
        if (endpoint != nullptr) block_on(runtime_, close_rtc_peer(endpoint->peer));
    }
    for (auto* endpoint : {guest_.get(), host_.get()}) {
        if (endpoint == nullptr || !endpoint->steps_tx_) continue;
        // Also marks the endpoint as closed: a second close(), such as the destructor's, skips it,
        // and get_future() would throw if called twice.
        endpoint->steps_tx_.reset();
        endpoint->finished_.get_future().wait();
    }
}

bool has_state(const std::vector<RtcEvent>& events, const std::string& state) {
    return count_states(events, state) > 0;
}

// The events are a history, so after a reconnect has_state() is still true from the first
// connection. Waiting for a count of 2 tells the second one apart.
std::size_t count_states(const std::vector<RtcEvent>& events, const std::string& state) {
    std::size_t n = 0;
    for (const auto& e : events)
        if (auto* s = e.get_if<RtcEvent::ConnectionState>(); s && s->state == state) ++n;
    return n;
}

// Stays true after the channel closes, because the open event remains in the list.
bool channel_open(const std::vector<RtcEvent>& events, const std::string& label) {
    for (const auto& e : events)
        if (auto* s = e.get_if<RtcEvent::ChannelOpen>(); s && s->label == label) return true;
    return false;
}

bool channel_closed(const std::vector<RtcEvent>& events, const std::string& label) {
    for (const auto& e : events)
        if (auto* s = e.get_if<RtcEvent::ChannelClosed>(); s && s->label == label) return true;
    return false;
}

std::vector<std::string> messages_on(const std::vector<RtcEvent>& events, const std::string& label) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (auto* m = e.get_if<RtcEvent::ChannelMessage>(); m && m->label == label) out.push_back(m->text);
    return out;
}

}  // namespace corvane::testing
