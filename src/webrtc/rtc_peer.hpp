#pragma once
// The peer handle of one session and every operation the session makes on it.
//
// All operations are awaited by the session's task. The stack runs its own threads; its callbacks only
// copy what they are given and post it, and every reply of the stack reaches the awaiting coroutine on
// its own executor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/runtime_entry.hpp"
#include "webrtc/compat_runtime.hpp"
#include "webrtc/ice_servers.hpp"
#include "webrtc/open_channels.hpp"
#include "webrtc/rtc_error.hpp"
#include "webrtc/rtc_event.hpp"
#include "webrtc/rtc_statistics.hpp"
#include "webrtc/session_description.hpp"
#include "webrtc/session_role.hpp"

namespace corvane {

class PeerConnection;  // the stack's peer connection
class TrackSource;     // the stack's side of one local track

struct RtcPeerOptions {
    // Addresses ICE gathers on; empty means every interface. Tests keep ICE on loopback with it.
    std::vector<std::string> local_addresses;
    // A connected path that brings nothing from the peer for this long is reported "disconnected"
    // (the stack itself never notices a silently dead path); traffic coming back reports "connected".
    std::chrono::milliseconds liveness_timeout{3000};
};

struct RtcPeer {
    std::shared_ptr<PeerConnection> pc;
    std::shared_ptr<OpenChannels> open_channels;
    std::shared_ptr<RemoteVideoSlot> remote_video;
    Sender<RtcEvent> events_tx;
    std::shared_ptr<CompatRuntime> runtime;
    SessionRole role = SessionRole::Host;
    Receiver<RtcEvent> events_rx;  // taken by the session task for its main loop
};

// One local media track: the screen video ("video/H264") or the audio ("audio/opus").
struct LocalTrack {
    std::shared_ptr<TrackSource> track;
    std::string mime;
    std::shared_ptr<std::atomic<std::uint8_t>> payload_type;  // 0 until the negotiated one is known
    std::uint32_t ssrc = 0;
};

struct DataChannelOptions {
    bool ordered = true;
    std::optional<int> max_retransmits;
    std::optional<int> max_packet_lifetime;  // milliseconds
    std::string protocol;
};

// The first local track of the process has this SSRC; every new track takes the next number.
inline constexpr std::uint32_t first_local_track_ssrc = 0x6B3E0001;

// --- construction -----------------------------------------------------------------------------------

// The start-up load of the WebRTC stack on its thread. Its end waits for the load: a process that left
// while it runs would be torn down under it.
class RtcStackPreload {
public:
    RtcStackPreload() = default;
    explicit RtcStackPreload(std::thread thread) : thread_(std::move(thread)) {}
    RtcStackPreload(RtcStackPreload&&) noexcept = default;
    RtcStackPreload& operator=(RtcStackPreload&& other) noexcept {
        wait();
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~RtcStackPreload() { wait(); }

    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Loads the WebRTC stack on a thread of its own: GStreamer and its plugin registry, which a first run
// in a new home folder builds (seconds), then the plugins and the DTLS certificate of a connection,
// through the offer of a throwaway one. Called at start-up, so that a first connect does not wait for it.
[[nodiscard]] RtcStackPreload preload_rtc_stack();

Task<Result<RtcPeer, RtcError>> build_rtc_peer(SessionRole role, std::vector<RtcIceServer> ice_servers,
                                               RtcPeerOptions options = {});

// Stops the connection; later operations fail and the peer's channels and tracks end.
Task<void> close_rtc_peer(const RtcPeer& peer);

// --- data channels ----------------------------------------------------------------------------------

// The channel enters the open channels only when it opens.
Task<Result<std::shared_ptr<DataChannel>, RtcError>> create_data_channel(const RtcPeer& peer, std::string label,
                                                                         DataChannelOptions options);
Task<Result<std::shared_ptr<DataChannel>, RtcError>> find_open_channel(const RtcPeer& peer, std::string label);
// Success means the stack took the message.
Task<Result<void, RtcError>> send_channel_text(const RtcPeer& peer, std::string label, std::string text);
// Bytes waiting in the stack to go out on a channel; senders of bulk data pace on it.
std::uint64_t buffered_amount(const DataChannel& channel);
// Waits until at most `low` bytes wait on the channel, woken by the stack when the amount falls; returns
// at once when that is so already, and when the channel closes or its peer is shut down.
Task<void> wait_for_buffered_amount_low(std::shared_ptr<DataChannel> channel, std::uint64_t low);
void close_data_channel(const DataChannel& channel);

// --- descriptions and candidates ----------------------------------------------------------------------

// Creates an offer (with new ICE credentials after restart_ice), applies it and returns it as JSON.
Task<Result<Json, RtcError>> create_local_description(const RtcPeer& peer);
Task<Result<Json, RtcError>> serialize_local_description(const RtcPeer& peer);
Task<Result<RtcSessionDescription, RtcError>> create_answer(const RtcPeer& peer);
Task<Result<void, RtcError>> set_local_description(const RtcPeer& peer, RtcSessionDescription description);
Task<Result<void, RtcError>> set_remote_description(const RtcPeer& peer, RtcSessionDescription description);
// The pending remote description if there is one, else the current one.
Task<std::optional<RtcSessionDescription>> remote_description(const RtcPeer& peer);
// `candidate` is the "candidate" member of a received candidate payload.
Task<Result<void, RtcError>> add_remote_candidate(const RtcPeer& peer, Json candidate);
// The next offer restarts ICE with new credentials.
Task<Result<void, RtcError>> restart_ice(const RtcPeer& peer);

// --- media ----------------------------------------------------------------------------------------------

// Guest: offers to receive video without sending any.
Task<Result<void, RtcError>> add_video_receive_transceiver(const RtcPeer& peer);
// Host: the screen track ("corvane-screen", "corvane-h264-{ssrc}").
Task<Result<LocalTrack, RtcError>> add_screen_track(const RtcPeer& peer);
// Both roles: the audio track ("corvane-audio", "corvane-opus-{ssrc}"); it also receives the peer's audio.
Task<Result<LocalTrack, RtcError>> add_audio_track(const RtcPeer& peer);
// Writes one encoded sample (an Annex-B access unit or one Opus packet) to a local track.
Task<Result<void, RtcError>> write_track_sample(const LocalTrack& track, std::span<const std::uint8_t> data,
                                                std::chrono::milliseconds duration);

// The same from an ordinary thread (never a runtime thread): runs the write on the runtime and blocks
// until it is done. A write once the runtime has stopped is dropped: it fails at once.
Result<void, RtcError> write_track_sample_blocking(const RuntimeEntry& runtime, const LocalTrack& track,
                                                   std::span<const std::uint8_t> data,
                                                   std::chrono::milliseconds duration);

// The audio capture thread's way to write its packets: blocks that (ordinary) thread on the runtime
// until the write is done and drops the outcome.
class AudioSampleSink {
public:
    AudioSampleSink(RuntimeEntry runtime, LocalTrack track) : runtime_(std::move(runtime)), track_(std::move(track)) {}
    void operator()(std::vector<std::uint8_t> packet) const;

private:
    RuntimeEntry runtime_;
    LocalTrack track_;
};

// Host: `on_request` runs (on a streaming thread; it must only flag) each time the peer asks for a
// keyframe of this track with an RTCP picture loss indication or full intra request.
void on_keyframe_request(const LocalTrack& track, std::function<void()> on_request);

// Guest: sends a picture loss indication for the remote video track; false when there is none yet.
Task<bool> request_remote_keyframe(const RtcPeer& peer);

Task<Result<RtcStatistics, RtcError>> read_statistics(const RtcPeer& peer);

}  // namespace corvane
