#pragma once
// The GStreamer side of the peer layer. Private to src/webrtc: only this folder's .cpp files include it,
// so that no public header pulls in GStreamer.
//
// Threads: every webrtcbin runs its own ":pc" thread, which emits the negotiation replies, the candidate
// and state signals and every data-channel signal, the latter with its lock held. Handlers here only copy
// what they get and post it; every call into webrtcbin is made by the session's task. The pipeline goes
// to NULL only outside GStreamer's threads.

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "webrtc/liveness.hpp"
#include "webrtc/rtc_peer.hpp"

namespace corvane {

// --- ownership helpers -----------------------------------------------------------------------------------

// A counted reference to a GObject (elements, pads, data channels, transceivers).
template <class T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* object) { return GRef(object); }
    static GRef take_ref(T* object) {
        if (object) g_object_ref(object);
        return GRef(object);
    }
    GRef(const GRef& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() {
        if (object_) g_object_unref(object_);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
struct StructureFree {
    void operator()(GstStructure* s) const { gst_structure_free(s); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* d) const { gst_webrtc_session_description_free(d); }
};
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// GStreamer is set up once per process; false when it or an element the layer needs is missing.
bool initialise_gstreamer();

// Emits an action signal that takes a GstPromise as its last argument and waits for the reply; the
// copy of the reply structure, or the stack's error text.
Task<Result<StructurePtr, std::string>> await_promise(std::function<void(GstPromise*)> emit);

// --- the objects behind the public handles -----------------------------------------------------------------

// What a data channel's signal handlers hand to the channel's reader task.
struct ChannelSignal {
    struct Open {};
    struct Message {
        std::string bytes;
    };
    struct Close {};
    std::variant<Open, Message, Close> value;
};

// One RTP packet of a remote track, or the end of the track.
struct TrackSignal {
    struct Packet {
        std::uint16_t sequence;
        std::uint32_t timestamp;
        bool marker;
        std::vector<std::uint8_t> payload;
    };
    struct Ended {};
    std::variant<Packet, Ended> value;
};

// A sending end that GStreamer threads post into and the teardown can cut.
template <class T>
class SignalSink {
public:
    explicit SignalSink(Sender<T> sender) : sender_(std::move(sender)) {}
    void post(T value) {
        std::lock_guard lock(mutex_);
        if (sender_) sender_.try_send(std::move(value));
    }
    void cut() {
        std::lock_guard lock(mutex_);
        sender_.reset();
    }

private:
    std::mutex mutex_;
    Sender<T> sender_;
};

// Everything the stack's callbacks may touch; owned jointly by the peer connection and the handlers.
struct PeerSignals {
    Sender<RtcEvent> events_tx;
    std::shared_ptr<OpenChannels> open_channels;
    std::shared_ptr<RemoteVideoSlot> remote_video;
    std::shared_ptr<CompatRuntime> runtime;
    GstElement* pipeline = nullptr;  // outlives every callback: handlers are cut before it goes

    // Liveness: the last packet that came in from the peer, and the state machine watching it.
    std::atomic<std::int64_t> last_received_ns{0};
    // The stack's own connection state is "connected".
    std::atomic<bool> transport_connected{false};
    std::mutex liveness_mutex;
    LivenessMonitor liveness;
    // A channel outside the session's three, negotiated on both sides and never announced, that carries
    // a small message every second so that an idle but living path always brings packets.
    GRef<GstWebRTCDataChannel> keepalive;

    std::mutex mutex;  // guards what follows
    bool closed = false;
    std::vector<std::shared_ptr<SignalSink<ChannelSignal>>> channel_sinks;
    std::vector<std::shared_ptr<SignalSink<TrackSignal>>> track_sinks;
    std::map<std::uint32_t, std::string> ssrc_kinds;  // "audio"/"video" of every SSRC the layer knows

    explicit PeerSignals(std::chrono::milliseconds liveness_timeout) : liveness(liveness_timeout) {}

    void post(RtcEvent event) { events_tx.try_send(std::move(event)); }
    // False once the peer was closed: nothing new may be started then.
    bool register_channel(std::shared_ptr<SignalSink<ChannelSignal>> sink);
    bool register_track(std::shared_ptr<SignalSink<TrackSignal>> sink);
    void remember_ssrc(std::uint32_t ssrc, std::string kind);
    std::string kind_of(std::uint32_t ssrc);
    // Ends every reader; later posts of the handlers go nowhere.
    void cut_all();
};

class PeerConnection {
public:
    PeerConnection(GstElement* pipeline, GstElement* webrtc, std::shared_ptr<PeerSignals> signals, SessionRole role);
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    GstElement* pipeline() const { return pipeline_; }
    GstElement* webrtc() const { return webrtc_; }
    const std::shared_ptr<PeerSignals>& signals() const { return signals_; }
    SessionRole role() const { return role_; }
    bool closed() const { return closed_.load(); }

    void add_handler(gpointer instance, gulong id);
    // Takes the pipeline to NULL and cuts every handler. Never call it on a GStreamer thread.
    void shut_down();

    // ICE restart: the credentials the next local description must carry.
    std::mutex restart_mutex;
    std::optional<std::pair<std::string, std::string>> pending_credentials;

private:
    GstElement* pipeline_;
    GstElement* webrtc_;
    std::shared_ptr<PeerSignals> signals_;
    SessionRole role_;
    std::atomic<bool> closed_{false};
    std::mutex handlers_mutex_;
    std::vector<std::pair<GRef<GObject>, gulong>> handlers_;
};

// The tasks waiting for a channel's outgoing buffer to drain. The stack's buffered-amount-low signal
// wakes them; so does the channel's end, after which nothing drains any more.
class BufferedLowWatch {
public:
    // False once the channel has ended.
    bool add(const std::shared_ptr<Waker>& waker);
    void remove(const std::shared_ptr<Waker>& waker);
    void notify();
    void end();

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Waker>> wakers_;
    bool ended_ = false;
};

class DataChannel {
public:
    DataChannel(GRef<GstWebRTCDataChannel> channel, std::string label)
        : channel_(std::move(channel)), label_(std::move(label)) {}
    GstWebRTCDataChannel* get() const { return channel_.get(); }
    const std::string& label() const { return label_; }
    const std::shared_ptr<BufferedLowWatch>& low_watch() const { return low_watch_; }

private:
    GRef<GstWebRTCDataChannel> channel_;
    std::string label_;
    std::shared_ptr<BufferedLowWatch> low_watch_ = std::make_shared<BufferedLowWatch>();
};

// A remote track as the layer keeps it: the sink pad where its packets arrive, through which keyframe
// requests travel back.
class RemoteTrack {
public:
    explicit RemoteTrack(GRef<GstPad> sink_pad) : sink_pad_(std::move(sink_pad)) {}
    GstPad* sink_pad() const { return sink_pad_.get(); }

private:
    GRef<GstPad> sink_pad_;
};

// The appsrc branch of a local track and the webrtcbin it feeds.
class TrackSource {
public:
    GRef<GstElement> webrtc;
    GRef<GstElement> appsrc;
    GRef<GstElement> payloader;
    GRef<GstElement> capsfilter;
    GRef<GstPad> webrtc_pad;
    std::string track_id;
    std::string kind;            // "video" or "audio"
    std::string base_rtp_caps;   // capsfilter caps before the negotiated extensions are known
    std::shared_ptr<PeerSignals> signals;
};

// Connects the handlers of a data channel and starts its reader task.
void start_channel_reader(const std::shared_ptr<PeerSignals>& signals, GstWebRTCDataChannel* channel);

// webrtcbin's "pad-added" for received media: links an appsink and starts the track's reader.
void handle_remote_pad(const std::shared_ptr<PeerSignals>& signals, GstPad* pad);

// The text of a GError, or a fallback.
std::string error_text(const GError* error, const char* fallback);

}  // namespace corvane
