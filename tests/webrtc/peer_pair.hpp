#pragma once
// Two real peers in one process, each driven by a small task that behaves like a session's: it forwards
// its local candidates to the other side, routes the signal payloads it receives (descriptions,
// candidates queued until a remote description exists, the host's answer) and records every other event.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "webrtc/rtc_peer.hpp"

namespace corvane::testing {

inline const char* const control_label = "corvne-control-v1";
inline const char* const input_label = "corvne-input-v1";
inline const char* const transfer_label = "corvne-transfer-v1";

struct PeerPairOptions {
    std::vector<std::string> local_addresses{"127.0.0.1"};
    bool audio = false;  // both sides add an audio track
};

class Endpoint {
public:
    using Step = std::function<Task<void>(Endpoint&)>;

    SessionRole role;
    RtcPeer peer;
    std::optional<LocalTrack> screen_track;
    std::optional<LocalTrack> audio_track;
    std::vector<Json> offers_sent;  // descriptions this side sent, in order

    // Waits until `ready` holds for the recorded events; false when `timeout` passes first.
    bool wait_for(const std::function<bool(const std::vector<RtcEvent>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
    std::vector<RtcEvent> events();
    std::vector<Json> local_candidates();
    bool wait_for_local_candidates(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Counts received channel messages without keeping them (for bulk transfers).
    void count_messages_only() { count_only_ = true; }
    bool wait_for_message_bytes(std::uint64_t bytes, std::chrono::milliseconds timeout);
    // Runs `step` inside the endpoint's task and waits for it.
    void run(Runtime& runtime, Step step);

private:
    friend class PeerPair;
    Endpoint(SessionRole r, RtcPeer p) : role(r), peer(std::move(p)) {}
    Task<void> drive(Endpoint& other, Clock& clock, bool audio);
    Task<void> route(Json payload, Endpoint& other, bool audio);
    void record(RtcEvent event);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RtcEvent> events_;
    std::vector<Json> local_candidates_;
    std::vector<Json> pending_candidates_;
    bool count_only_ = false;
    std::uint64_t received_message_bytes_ = 0;

    Sender<Json> inbox_tx_;
    Receiver<Json> inbox_rx_;
    Sender<Step> steps_tx_;
    Receiver<Step> steps_rx_;
    std::promise<void> finished_;
};

class PeerPair {
public:
    PeerPair(Runtime& runtime, PeerPairOptions options);
    ~PeerPair();

    // Builds both peers and starts their tasks; false (with the reason) when a peer cannot be built.
    bool build(std::string* problem);
    // The guest creates its tracks, channels and transceiver and sends its offer; the rest follows by itself.
    void start_negotiation();
    // The guest restarts ICE and sends a new offer.
    void restart_ice_from_guest();
    void close();

    Endpoint& guest() { return *guest_; }
    Endpoint& host() { return *host_; }
    Runtime& runtime() { return runtime_; }

private:
    Runtime& runtime_;
    PeerPairOptions options_;
    std::unique_ptr<Endpoint> guest_;
    std::unique_ptr<Endpoint> host_;
};

// Runs a task on the runtime from a plain thread and returns its result (which need not be
// default-constructible, unlike Runtime::block_on's).
template <class T>
T block_on(Runtime& runtime, Task<T> task) {
    auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
    return std::move(*runtime.block_on(wrapped(std::move(task))));
}
inline void block_on(Runtime& runtime, Task<void> task) { runtime.block_on(std::move(task)); }

// Helpers over recorded events.
bool has_state(const std::vector<RtcEvent>& events, const std::string& state);
std::size_t count_states(const std::vector<RtcEvent>& events, const std::string& state);
bool channel_open(const std::vector<RtcEvent>& events, const std::string& label);
bool channel_closed(const std::vector<RtcEvent>& events, const std::string& label);
std::vector<std::string> messages_on(const std::vector<RtcEvent>& events, const std::string& label);
DataChannelOptions standard_channel_options(const std::string& label);

}  // namespace corvane::testing
