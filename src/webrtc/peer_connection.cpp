/*
 * Runs one webrtcbin pipeline per peer: construction, offer and answer, ICE restart, statistics
 * and teardown. build_rtc_peer creates the PeerSignals, which handlers and probes share by counted
 * reference, and the PeerConnection, which owns the pipeline. Callbacks arrive on GStreamer's
 * threads and pass their news on by posting RtcEvents, while the coroutines wait for webrtcbin's
 * promises. Credentials from an ICE restart stay in pending_credentials until a local description
 * carrying them has been applied. Teardown marks the peer closed first, then stops the pipeline,
 * disconnects the handlers and cuts the sinks.
 */
#include <agent.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.hpp"
#include "webrtc/gst_peer.hpp"
#include "webrtc/payload_type.hpp"
#include "webrtc/rtc_peer.hpp"

namespace corvane {

namespace {

// Indexed by webrtcbin's state plus one, since its enum starts with "new" at 0: connected is 2
// there and 3 here.
constexpr std::array<const char*, 7> connection_states = {"Unspecified", "new",    "connecting", "connected",
                                                          "disconnected", "failed", "closed"};
constexpr auto liveness_period = std::chrono::milliseconds(250);
// 4 periods of 250 ms make one keepalive per second.
constexpr int keepalive_every = 4;  // liveness periods
constexpr const char* keepalive_label = "corvane-liveness";
constexpr int keepalive_stream_id = 1000;
// A full-HD keyframe is a burst of hundreds of datagrams: the system's default socket buffers drop
// part of it even on loopback.
constexpr int socket_buffer_bytes = 4 << 20;
// Receiver and sender reports every second (the stack's default is 5 s), so that the round-trip time
// is known soon after the video starts and stays current for the quality checks.
constexpr guint64 rtcp_interval_ns = GST_SECOND;

// Uses the same clock as the Instants given to the liveness monitor, so watch_liveness can turn
// the stored number back into one.
std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every handler gets its own counted reference to the peer's signals, released with the handler.
std::shared_ptr<PeerSignals>* hold(const std::shared_ptr<PeerSignals>& signals) {
    // The heap copy is the user data of one handler or probe; the matching release function
    // deletes it, so each connection needs its own call.
    return new std::shared_ptr<PeerSignals>(signals);
}
// Signal closures call their destroy function with two arguments, probes and bus handlers with
// one, hence the two versions.
void release_hold(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PeerSignals>*>(data); }
void release_hold_plain(gpointer data) { delete static_cast<std::shared_ptr<PeerSignals>*>(data); }
PeerSignals& held(gpointer data) { return **static_cast<std::shared_ptr<PeerSignals>*>(data); }

// The closure owns the held reference: disconnecting the handler or destroying the instance
// releases it.
gulong connect_held(gpointer instance, const char* name, GCallback callback, const std::shared_ptr<PeerSignals>& s) {
    return g_signal_connect_data(instance, name, callback, hold(s), release_hold, GConnectFlags(0));
}

// --- handlers of webrtcbin's signals ----------------------------------------------------------------------

void on_ice_candidate(GstElement*, guint, gchar* candidate, gpointer data) {
    // The media index is reported as 0 whatever the signal says: with everything bundled there is
    // one transport, that of the first section.
    RtcIceCandidateInit init{candidate != nullptr ? candidate : "", std::string(), 0, std::nullopt, std::nullopt};
    held(data).post(RtcEvent{RtcEvent::LocalCandidate{write_ice_candidate(init)}});
}

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    // webrtcbin emits this notification with its lock released, so the property can be read here.
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    // The added 1 moves webrtcbin's numbering onto the table, where 0 is "Unspecified".
    std::string text = connection_state_text(static_cast<int>(state) + 1);
    PeerSignals& signals = held(data);
    // Read by write_track_sample, which drops sound while this is false.
    signals.transport_connected = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    // Held until the event is posted, so that watch_liveness, which takes the same lock, cannot
    // slip a "disconnected" based on the old state in after this one.
    std::lock_guard lock(signals.liveness_mutex);
    signals.liveness.on_stack_state(text, std::chrono::steady_clock::now());
    signals.post(RtcEvent{RtcEvent::ConnectionState{std::move(text)}});
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    start_channel_reader(*static_cast<std::shared_ptr<PeerSignals>*>(data), channel);
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
    // pad-added also fires for the sink pads that local tracks request; only source pads bring
    // remote media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    handle_remote_pad(*static_cast<std::shared_ptr<PeerSignals>*>(data), pad);
}

// The receiver never asks for retransmissions unless its jitterbuffers are told to. Received audio is
// held only briefly: a packet that has not come within 20 ms counts as lost (the playback conceals it);
// with no wait at all, packets that a busy machine delivers a little late would be dropped.
constexpr guint AUDIO_JITTER_MS = 20;
// Received video waits at most this long for a missing packet: one round trip on a near network for
// its retransmission. A longer wait only delays every picture.
constexpr guint VIDEO_JITTER_MS = 50;
// A stream starts as soon as this many packets came in order, instead of after the latency above: the
// first picture of a session is not held for it.
constexpr guint FASTSTART_PACKETS = 5;

void on_new_jitterbuffer(GstElement*, GstElement* jitterbuffer, guint, guint ssrc, gpointer data) {
    // Retransmissions are asked for gaps in the sequence numbers only. The stack's default also expects
    // the next packet at the pace of the last ones and, on a screen that stops changing, asks for it,
    // declares it lost and then drops it as too late when the next change finally sends it.
    g_object_set(jitterbuffer, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, nullptr);
    // The kind is known from the SSRCs announced in the remote description. An SSRC that was not
    // announced has an empty kind and gets the video latency.
    const bool audio = held(data).kind_of(ssrc) == "audio";
    g_object_set(jitterbuffer, "latency", audio ? AUDIO_JITTER_MS : VIDEO_JITTER_MS, "faststart-min-packets",
                 FASTSTART_PACKETS, nullptr);
}

// Runs on the receiving thread for every packet, so it does no more than an atomic store and takes
// no mutex.
GstPadProbeReturn on_packet_received(GstPad*, GstPadProbeInfo*, gpointer data) {
    held(data).last_received_ns.store(steady_now_ns());
    return GST_PAD_PROBE_OK;
}

// Every packet from the peer passes a nicesrc; its arrival keeps the liveness watch quiet. Every RTP
// session reports at the program's interval.
void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
    // The factory's name tells the element type, whatever name the instance has been given.
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return;
    if (g_strcmp0(GST_OBJECT_NAME(factory), "rtpsession") == 0) {
        g_object_set(element, "rtcp-min-interval", rtcp_interval_ns, nullptr);
        return;
    }
    if (g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0) return;
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (pad == nullptr) return;
    // Covers single buffers and lists alike, since either can carry packets. The probe holds its
    // own reference to the signals.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      on_packet_received, hold(*static_cast<std::shared_ptr<PeerSignals>*>(data)),
                      release_hold_plain);
    gst_object_unref(pad);
}

// sctpenc (GStreamer 1.22) waits for room in its send buffer inside its sink pads' chain, and stops
// waiting only when flushed; going to NULL deactivates those pads first and so waits for the data to
// leave, which on a dead path takes until the association gives up, minutes later. A flush of its
// source pad releases every waiting sink pad at once.
void flush_sctp_encoders(GstElement* pipeline) {
    // The encoders sit deep inside webrtcbin, hence the recursive walk.
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(elements, &item)) {
            case GST_ITERATOR_OK: {
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* factory = gst_element_get_factory(element);
                if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "sctpenc") == 0) {
                    if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
                        gst_pad_send_event(pad, gst_event_new_flush_start());
                        gst_object_unref(pad);
                    }
                }
                // Drops the reference the iterator put into the value; the same value is then
                // reused for the next element.
                g_value_reset(&item);
                break;
            }
            // The set of elements changed during the walk, so it begins again from the start; an
            // encoder already flushed may then be flushed once more.
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(elements);
                break;
            // Covers both the end of the walk and an iterator error.
            default:
                more = false;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

// Runs directly on the thread that posts the message. Errors become events; other kinds are
// discarded, so nothing piles up in the bus queue.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                           error_text(error, "erro do pipeline");
        g_clear_error(&error);
        held(data).post(RtcEvent{RtcEvent::Error{std::move(text)}});
    }
    // A sync handler that drops a message owns it. Each message holds its source, so one left
    // unreleased keeps the whole pipeline (webrtcbin with its threads) alive after the peer closed.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Sends a single space, and only while the channel is open. An error is cleared and not reported:
// the next keepalive is the retry, and the liveness check notices a dead path by itself.
void send_keepalive(GstWebRTCDataChannel* channel) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return;
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(channel, " ", &error)) g_clear_error(&error);
}

// Holds the signals only weakly between ticks, so the loop does not keep a dropped peer alive. It
// ends at the first tick after the signals are gone or marked closed, so within about 250 ms.
Task<void> watch_liveness(std::weak_ptr<PeerSignals> weak) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int tick = 0;; ++tick) {
        timer.expires_after(liveness_period);
        // as_tuple delivers a timer error as a value instead of an exception; it is ignored
        // because the checks below decide whether to go on.
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        auto signals = weak.lock();
        if (!signals) co_return;
        {
            std::lock_guard lock(signals->mutex);
            if (signals->closed) co_return;
        }
        // Ticks 0, 4, 8 and so on send. On the other side the message arrives as a packet, which
        // keeps that side's watch quiet even when no media flows.
        if (tick % keepalive_every == 0 && signals->keepalive) send_keepalive(signals->keepalive.get());
        const std::int64_t last = signals->last_received_ns.load();
        std::optional<Instant> last_packet;
        // 0 means that no packet has arrived yet; the monitor then measures from the moment of
        // connection.
        if (last != 0) last_packet = Instant(std::chrono::nanoseconds(last));
        // Check and post share one lock, as in on_connection_state, so events are posted in the
        // order the monitor went through the states.
        std::lock_guard lock(signals->liveness_mutex);
        if (auto state = signals->liveness.check(std::chrono::steady_clock::now(), last_packet))
            signals->post(RtcEvent{RtcEvent::ConnectionState{std::move(*state)}});
    }
}

// Sets one buffer size of a socket. An unprivileged process gets at most the system's cap
// (net.core.rmem_max, wmem_max); a privileged one may go beyond it. Linux reports twice the size it
// was given. False when the socket ends up with less than asked for.
bool enlarge_socket_buffer(int fd, int option, int forced_option) {
    int size = socket_buffer_bytes;
    auto granted = [&] {
        // Reads the size back instead of relying on the setter, which succeeds even when the
        // system cuts the value. A failed read counts as 0.
        int value = 0;
        socklen_t length = sizeof value;
        return getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 ? value : 0;
    };
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
    // 4 MiB asked for is reported as 8 MiB, so anything below twice the size means the request was
    // cut; only then is the privileged option tried.
    if (granted() >= 2 * size) return true;
    setsockopt(fd, SOL_SOCKET, forced_option, &size, sizeof size);
    return granted() >= 2 * size;
}

// The socket of the pair ICE chose carries all media; it gets the large buffers. A relayed pair's
// socket is libnice's own and stays as it is.
void on_new_selected_pair(NiceAgent* agent, guint stream, guint component, NiceCandidate*, NiceCandidate*, gpointer) {
    GSocket* socket = nice_agent_get_selected_socket(agent, stream, component);
    if (socket == nullptr) return;
    // The descriptor stays the agent's; it is used only before the socket reference is dropped,
    // and it is not closed here.
    const int fd = g_socket_get_fd(socket);
    const bool receive = enlarge_socket_buffer(fd, SO_RCVBUF, SO_RCVBUFFORCE);
    const bool send = enlarge_socket_buffer(fd, SO_SNDBUF, SO_SNDBUFFORCE);
    g_object_unref(socket);
    // One flag for the whole process: the limit is a system setting, so the hint is logged once
    // and not for each peer or pair. The flag is set only when a buffer did fall short.
    static std::atomic<bool> reported{false};
    if ((!receive || !send) && !reported.exchange(true))
        append_log_line("webrtc: o sistema limitou os buffers UDP abaixo de 4 MiB (net.core.rmem_max, "
                        "net.core.wmem_max); vídeo em alta resolução pode perder pacotes");
}

// --- descriptions -------------------------------------------------------------------------------------------

RtcSessionDescription to_description(const GstWebRTCSessionDescription* description) {
    GCharPtr text(gst_sdp_message_as_text(description->sdp));
    const auto type = static_cast<int>(description->type);
    // The cast relies on both enums numbering offer, provisional answer, answer and rollback from
    // 1 to 4; any other value becomes Unspecified.
    return {type >= 1 && type <= 4 ? static_cast<RtcSdpType>(type) : RtcSdpType::Unspecified,
            text ? std::string(text.get()) : std::string()};
}

Result<DescriptionPtr, std::string> from_description(const RtcSessionDescription& description) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || sdp == nullptr)
        return fail(std::string("SDP ilegível"));
    // The new description takes over the parsed message, so `sdp` must not be freed here.
    return DescriptionPtr(
        gst_webrtc_session_description_new(static_cast<GstWebRTCSDPType>(description.type), sdp));
}

// The returned string is only a flag: an empty string means that `out` was filled, no value means
// that the property was unset and `out` is untouched.
std::optional<std::string> description_property(GstElement* webrtc, const char* name, RtcSessionDescription* out) {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc, name, &description, nullptr);
    if (description == nullptr) return std::nullopt;
    DescriptionPtr owned(description);
    *out = to_description(description);
    return std::string();
}

std::optional<RtcSessionDescription> read_description(GstElement* webrtc, const char* name) {
    RtcSessionDescription out;
    if (!description_property(webrtc, name, &out)) return std::nullopt;
    return out;
}

// The ICE username fragment of an SDP text: the first a=ice-ufrag line, session or media level.
std::string ice_ufrag(std::string_view sdp) {
    // Stops at CR or LF, so the line ending does not take part in the comparison. A text without
    // such a line gives an empty string.
    const std::string_view key = "a=ice-ufrag:";
    auto at = sdp.find(key);
    if (at == std::string_view::npos) return {};
    auto value = sdp.substr(at + key.size());
    return std::string(value.substr(0, value.find_first_of("\r\n")));
}

// Changes attributes that exist and adds none. The media section takes over the strings of the
// replacement, so they are not cleared here.
void replace_attribute(GstSDPMedia* media, const char* key, const std::string& value) {
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        if (g_strcmp0(attribute->key, key) != 0) continue;
        GstSDPAttribute replacement;
        gst_sdp_attribute_set(&replacement, key, value.c_str());
        gst_sdp_media_replace_attribute(media, i, &replacement);
    }
}

// Every media section gets the same pair, because bundled sections share one transport. The getter
// hands out a const pointer into the description's own message, hence the cast.
void put_credentials(GstWebRTCSessionDescription* description, const std::pair<std::string, std::string>& credentials) {
    for (guint i = 0; i < gst_sdp_message_medias_len(description->sdp); ++i) {
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(description->sdp, i));
        replace_attribute(media, "ice-ufrag", credentials.first);
        replace_attribute(media, "ice-pwd", credentials.second);
    }
}

// --- ICE restart through libnice --------------------------------------------------------------------------
//
// webrtcbin cannot restart ICE: its offers and answers always copy the old credentials. The restart is
// made on its libnice agent instead; the new credentials go into the next local description, and the
// local candidates are sent again because a restart forgets the remote ones and gathers nothing new.
// Under max-bundle webrtcbin has one ICE stream; libnice counts stream ids from 1.

struct NiceStream {
    GRef<GObject> agent;
    // Stream ids start at 1; 0 means none.
    guint id = 0;
};

// The NiceAgent inside webrtcbin's ICE object.
GRef<GObject> nice_agent_of(GstElement* webrtc) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice == nullptr) return {};
    GObject* agent = nullptr;
    // The property is looked up first, since not every ICE object has to offer it; without it the
    // agent stays null and the caller gets an empty reference.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr)
        g_object_get(ice, "agent", &agent, nullptr);
    gst_object_unref(ice);
    return GRef<GObject>::adopt(agent);
}

std::optional<NiceStream> find_nice_stream(GstElement* webrtc) {
    GRef<GObject> agent = nice_agent_of(webrtc);
    if (!agent) return std::nullopt;
    NiceStream stream{agent, 0};
    // Probes ids 1 to 16 and takes the first stream that has local credentials. The strings are
    // fetched only for that test and freed at once.
    for (guint id = 1; id <= 16; ++id) {
        gchar* ufrag = nullptr;
        gchar* pwd = nullptr;
        if (nice_agent_get_local_credentials(NICE_AGENT(agent.get()), id, &ufrag, &pwd)) {
            g_free(ufrag);
            g_free(pwd);
            stream.id = id;
            return stream;
        }
    }
    return std::nullopt;
}

// The restart comes first because it makes the agent generate new credentials; read earlier, they
// would be the old ones. The pair is returned for pending_credentials, since webrtcbin does not
// learn of it from the agent.
Result<std::pair<std::string, std::string>, RtcError> restart_nice_stream(GstElement* webrtc) {
    auto stream = find_nice_stream(webrtc);
    if (!stream) return fail(RtcError::webrtc("agente ICE indisponível"));
    auto* agent = NICE_AGENT(stream->agent.get());
    if (!nice_agent_restart_stream(agent, stream->id)) return fail(RtcError::webrtc("o ICE não pôde ser reiniciado"));
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (!nice_agent_get_local_credentials(agent, stream->id, &ufrag, &pwd))
        return fail(RtcError::webrtc("credenciais ICE indisponíveis"));
    std::pair<std::string, std::string> credentials{ufrag, pwd};
    g_free(ufrag);
    g_free(pwd);
    return credentials;
}

void resend_local_candidates(PeerConnection& pc) {
    auto stream = find_nice_stream(pc.webrtc());
    if (!stream) return;
    auto* agent = NICE_AGENT(stream->agent.get());
    // Asks for component 1 only, the one that carries everything when RTP and RTCP share a port.
    // The list and its candidates are copies that are freed below.
    GSList* candidates = nice_agent_get_local_candidates(agent, stream->id, 1);
    for (GSList* item = candidates; item != nullptr; item = item->next) {
        GCharPtr line(nice_agent_generate_local_candidate_sdp(agent, static_cast<NiceCandidate*>(item->data)));
        if (!line) continue;
        std::string_view text(line.get());
        // The agent writes whole attribute lines; without "a=" the text starts with "candidate:",
        // the form used for signalling.
        if (text.starts_with("a=")) text.remove_prefix(2);
        RtcIceCandidateInit init{std::string(text), std::string(), 0, std::nullopt, std::nullopt};
        pc.signals()->post(RtcEvent{RtcEvent::LocalCandidate{write_ice_candidate(init)}});
    }
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

// Applies a description and completes a pending ICE restart with it. The description is borrowed
// and modified in place, so the caller must keep it until the task ends.
Task<Result<void, RtcError>> apply_local_description(PeerConnection& pc, GstWebRTCSessionDescription* description) {
    // Copied out because the mutex must not be held across the co_await below.
    std::optional<std::pair<std::string, std::string>> credentials;
    {
        std::lock_guard lock(pc.restart_mutex);
        credentials = pc.pending_credentials;
    }
    if (credentials) put_credentials(description, *credentials);
    GstElement* webrtc = pc.webrtc();
    auto reply = co_await await_promise(
        [&](GstPromise* promise) { g_signal_emit_by_name(webrtc, "set-local-description", description, promise); });
    if (!reply) co_return fail(RtcError::webrtc(reply.take_error()));
    // Only after success are the credentials dropped; if webrtcbin refuses the description, the
    // next attempt still carries them. The candidates follow last, when the new credentials are in
    // the description.
    if (credentials) {
        {
            std::lock_guard lock(pc.restart_mutex);
            pc.pending_credentials.reset();
        }
        resend_local_candidates(pc);
    }
    co_return Result<void, RtcError>();
}

// Serves offers and answers: `action` is the signal to emit and `field` the name under which the
// reply holds the result. The description taken from the reply is a copy, owned by the returned
// pointer.
Task<Result<DescriptionPtr, RtcError>> create_description(PeerConnection& pc, const char* action, const char* field) {
    GstElement* webrtc = pc.webrtc();
    auto reply = co_await await_promise(
        [&](GstPromise* promise) { g_signal_emit_by_name(webrtc, action, nullptr, promise); });
    if (!reply) co_return fail(RtcError::webrtc(reply.take_error()));
    GstWebRTCSessionDescription* description = nullptr;
    gst_structure_get(reply->get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    if (description == nullptr) co_return fail(RtcError::webrtc("descrição não criada"));
    co_return DescriptionPtr(description);
}

// The common first check of the public calls. It describes this moment only: a close can still
// happen while a call is waiting.
Result<void, RtcError> usable(const RtcPeer& peer) {
    if (!peer.pc || peer.pc->closed()) return fail(RtcError::webrtc("conexão encerrada"));
    return {};
}

// --- statistics ------------------------------------------------------------------------------------------

template <class N>
N field_or(const GstStructure* s, const char* name, N fallback) {
    const GValue* value = gst_structure_get_value(s, name);
    if (value == nullptr) return fallback;
    // GStreamer stores the numbers in various widths, and the GValue getters demand the exact
    // type. Converting to the widest type of the same sort first accepts them all: a guint and a
    // guint64 both arrive as 64-bit unsigned. A missing or inconvertible field gives the fallback.
    GValue converted = G_VALUE_INIT;
    g_value_init(&converted, std::is_floating_point_v<N> ? G_TYPE_DOUBLE
                             : std::is_signed_v<N>       ? G_TYPE_INT64
                                                         : G_TYPE_UINT64);
    N out = fallback;
    if (g_value_transform(value, &converted)) {
        if constexpr (std::is_floating_point_v<N>) out = g_value_get_double(&converted);
        else if constexpr (std::is_signed_v<N>) out = static_cast<N>(g_value_get_int64(&converted));
        else out = static_cast<N>(g_value_get_uint64(&converted));
    }
    g_value_unset(&converted);
    return out;
}

struct StatsCollector {
    PeerSignals* signals;
    RtcStatistics out;
};

// Called once per field of the stats structure. It returns TRUE even for entries it skips, because
// FALSE would end the walk and lose the rest. Entries without a type or an SSRC, such as those of
// transports, are left out.
gboolean collect_entry(GQuark, const GValue* value, gpointer data) {
    auto* collector = static_cast<StatsCollector*>(data);
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
    const GstStructure* s = gst_value_get_structure(value);
    GstWebRTCStatsType type{};
    if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
    guint ssrc = 0;
    if (!gst_structure_get_uint(s, "ssrc", &ssrc)) return TRUE;
    // Empty when the SSRC was neither sent from here nor announced by the peer.
    std::string kind = collector->signals->kind_of(ssrc);
    switch (type) {
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
            collector->out.remote_inbound.push_back({ssrc, kind, field_or<double>(s, "round-trip-time", 0),
                                                     field_or<double>(s, "fraction-lost", 0)});
            break;
        case GST_WEBRTC_STATS_INBOUND_RTP:
            collector->out.inbound.push_back({ssrc, kind, field_or<std::uint64_t>(s, "packets-received", 0),
                                              field_or<std::uint64_t>(s, "bytes-received", 0),
                                              field_or<std::int64_t>(s, "packets-lost", 0),
                                              field_or<double>(s, "jitter", 0)});
            break;
        case GST_WEBRTC_STATS_OUTBOUND_RTP:
            collector->out.outbound.push_back({ssrc, kind, field_or<std::uint64_t>(s, "packets-sent", 0),
                                               field_or<std::uint64_t>(s, "bytes-sent", 0)});
            break;
        default:
            break;
    }
    return TRUE;
}

// Gives the entries an order that does not depend on how the stack lists them;
// first_remote_inbound thereby picks the video entry with the lowest SSRC.
template <class V>
void sort_by_ssrc(V& entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.ssrc < b.ssrc; });
}

}  // namespace

// Takes the table's index, not webrtcbin's enum value; a number outside 0 to 6 reads as
// "Unspecified".
const char* connection_state_text(int state) {
    if (state < 0 || state >= static_cast<int>(connection_states.size())) return connection_states[0];
    return connection_states[static_cast<std::size_t>(state)];
}

// --- PeerSignals, PeerConnection ---------------------------------------------------------------------------

bool PeerSignals::register_channel(std::shared_ptr<SignalSink<ChannelSignal>> sink) {
    std::lock_guard lock(mutex);
    // Checked under the lock that cut_all takes to set the flag, so a sink is either refused here
    // or in the list that cut_all cuts; none slips in between. A caller that gets false has to
    // deal with its sink itself.
    if (closed) return false;
    channel_sinks.push_back(std::move(sink));
    return true;
}

bool PeerSignals::register_track(std::shared_ptr<SignalSink<TrackSignal>> sink) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    track_sinks.push_back(std::move(sink));
    return true;
}

void PeerSignals::remember_ssrc(std::uint32_t ssrc, std::string kind) {
    std::lock_guard lock(mutex);
    ssrc_kinds[ssrc] = std::move(kind);
}

// Returns a copy, since the map may change as soon as the lock is released. An unknown SSRC gives
// an empty string.
std::string PeerSignals::kind_of(std::uint32_t ssrc) {
    std::lock_guard lock(mutex);
    auto it = ssrc_kinds.find(ssrc);
    return it == ssrc_kinds.end() ? std::string() : it->second;
}

// Takes the lists out under the lock and cuts the sinks after releasing it, so a sink that calls
// back into this object does not deadlock. A second call finds the lists empty.
void PeerSignals::cut_all() {
    std::vector<std::shared_ptr<SignalSink<ChannelSignal>>> channels;
    std::vector<std::shared_ptr<SignalSink<TrackSignal>>> tracks;
    {
        std::lock_guard lock(mutex);
        closed = true;
        channels.swap(channel_sinks);
        tracks.swap(track_sinks);
    }
    for (auto& sink : channels) sink->cut();
    for (auto& sink : tracks) sink->cut();
}

// Takes over the caller's reference to the pipeline, which the destructor drops. webrtc is
// borrowed: it lives as long as the pipeline that contains it.
PeerConnection::PeerConnection(GstElement* pipeline, GstElement* webrtc, std::shared_ptr<PeerSignals> signals,
                               SessionRole role)
    : pipeline_(pipeline), webrtc_(webrtc), signals_(std::move(signals)), role_(role) {}

PeerConnection::~PeerConnection() {
    shut_down();
    gst_object_unref(pipeline_);
}

void PeerConnection::add_handler(gpointer instance, gulong id) {
    std::lock_guard lock(handlers_mutex_);
    // The extra reference keeps the instance valid until shut_down has disconnected the handler.
    handlers_.emplace_back(GRef<GObject>::take_ref(G_OBJECT(instance)), id);
}

// The order matters. The closed mark stops the liveness loop and turns new sinks away; the flush
// frees threads that would block the change to NULL; that change ends the streaming threads. Only
// then are handlers removed and sinks cut.
void PeerConnection::shut_down() {
    // Only the first caller does the work. A later one returns at once, possibly while the first
    // is still busy.
    if (closed_.exchange(true)) return;
    {
        std::lock_guard lock(signals_->mutex);
        signals_->closed = true;
    }
    flush_sctp_encoders(pipeline_);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    std::vector<std::pair<GRef<GObject>, gulong>> handlers;
    {
        std::lock_guard lock(handlers_mutex_);
        handlers.swap(handlers_);
    }
    // Runs on the swapped list, outside the mutex, because each disconnect also releases a held
    // reference and may run destructors.
    for (auto& [instance, id] : handlers) g_signal_handler_disconnect(instance.get(), id);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // Removing the handler also releases the reference to the signals that was stored with it.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    signals_->cut_all();
}

// --- construction --------------------------------------------------------------------------------------------

Task<Result<RtcPeer, RtcError>> build_rtc_peer(SessionRole role, std::vector<RtcIceServer> ice_servers,
                                               RtcPeerOptions options) {
    auto [events_tx, events_rx] = make_unbounded_channel<RtcEvent>();
    auto open_channels = std::make_shared<OpenChannels>();
    auto remote_video = std::make_shared<RemoteVideoSlot>();
    if (!initialise_gstreamer()) co_return fail(RtcError::runtime_unavailable());
    auto runtime = std::make_shared<CompatRuntime>(co_await boost::asio::this_coro::executor);

    auto signals = std::make_shared<PeerSignals>(options.liveness_timeout);
    signals->events_tx = events_tx;
    signals->open_channels = open_channels;
    signals->remote_video = remote_video;
    signals->runtime = runtime;

    GstElement* pipeline = gst_pipeline_new(nullptr);
    // Turns the floating reference into an owned one, which PeerConnection later drops. webrtc
    // stays floating until the pipeline adopts it in gst_bin_add.
    if (pipeline != nullptr) gst_object_ref_sink(pipeline);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (pipeline == nullptr || webrtc == nullptr) {
        if (pipeline) gst_object_unref(pipeline);
        if (webrtc) gst_object_unref(webrtc);
        co_return fail(RtcError::webrtc("o elemento webrtcbin não pôde ser criado"));
    }
    gst_bin_add(GST_BIN(pipeline), webrtc);
    signals->pipeline = pipeline;
    // From here on the connection owns the pipeline, so a failure below just returns: the
    // destructor stops and releases everything.
    auto pc = std::make_shared<PeerConnection>(pipeline, webrtc, signals, role);

    // One transport for all media. The fixed media index 0 of the candidates and the search for a
    // single ICE stream rest on this.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    const StackIceServers servers = convert_ice_servers(ice_servers);
    if (servers.stun_server) g_object_set(webrtc, "stun-server", servers.stun_server->c_str(), nullptr);
    for (const auto& uri : servers.turn_servers) {
        // A relay the stack refuses (one without credentials, say) is left out; the others still serve.
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", uri.c_str(), &added);
        // Logs only what follows the "@", which leaves user name and password out. Without an "@",
        // find returns npos, npos + 1 wraps to 0, and the whole URI is logged.
        if (!added) append_log_line("webrtc: servidor TURN recusado: " + uri.substr(uri.find('@') + 1));
    }
    if (!options.local_addresses.empty()) {
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        if (ice == nullptr) co_return fail(RtcError::webrtc("agente ICE indisponível"));
        // With chosen local addresses only UDP candidates are used.
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        for (const auto& address : options.local_addresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
            // Unlike a refused relay, a refused address fails the construction. The ICE object is
            // released by hand because no owner holds it.
            if (!added) {
                gst_object_unref(ice);
                co_return fail(RtcError::webrtc("endereço local recusado: " + address));
            }
        }
        gst_object_unref(ice);
    }

    // Handlers and probes are connected before the pipeline starts, so that early state changes
    // and the elements created on the way, which need their own settings, are not missed.
    pc->add_handler(webrtc, connect_held(webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), signals));
    pc->add_handler(webrtc,
                    connect_held(webrtc, "notify::connection-state", G_CALLBACK(on_connection_state), signals));
    pc->add_handler(webrtc, connect_held(webrtc, "on-data-channel", G_CALLBACK(on_data_channel), signals));
    pc->add_handler(webrtc, connect_held(webrtc, "pad-added", G_CALLBACK(on_pad_added), signals));
    pc->add_handler(pipeline, connect_held(pipeline, "deep-element-added", G_CALLBACK(on_deep_element_added), signals));
    if (GRef<GObject> agent = nice_agent_of(webrtc)) {
        // This handler receives no user data, so no reference to the signals is held for it.
        pc->add_handler(agent.get(), g_signal_connect(agent.get(), "new-selected-pair-full",
                                                      G_CALLBACK(on_new_selected_pair), nullptr));
    }
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin")) {
        pc->add_handler(rtpbin, connect_held(rtpbin, "new-jitterbuffer", G_CALLBACK(on_new_jitterbuffer), signals));
        gst_object_unref(rtpbin);
    }
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    // Holds its own reference to the signals, released when shut_down clears the handler.
    gst_bus_set_sync_handler(bus, on_bus_message, hold(signals), release_hold_plain);
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        co_return fail(RtcError::webrtc("o pipeline WebRTC não iniciou"));

    // Both peers create this channel themselves under the same id, so it is not announced to the
    // other side as a new data channel. Unordered and without retransmissions, a lost keepalive is
    // simply replaced by the next one.
    GstStructure* keepalive_options =
        gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits", G_TYPE_INT, 0, "negotiated",
                          G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, keepalive_stream_id, nullptr);
    GstWebRTCDataChannel* keepalive = nullptr;
    g_signal_emit_by_name(webrtc, "create-data-channel", keepalive_label, keepalive_options, &keepalive);
    gst_structure_free(keepalive_options);
    // Without the channel the peer still works; watch_liveness then sends nothing and only checks.
    if (keepalive != nullptr) signals->keepalive = GRef<GstWebRTCDataChannel>::adopt(keepalive);

    // The shared pointer turns into a weak one here, so the running loop does not extend the life
    // of the signals.
    runtime->spawn(watch_liveness(signals));
    co_return RtcPeer{std::move(pc), std::move(open_channels), std::move(remote_video), std::move(events_tx),
                      std::move(runtime), role, std::move(events_rx)};
}

// Waits without blocking the executor until the shutdown is complete. When the peer is already
// marked closed it returns at once, even if another shutdown is still running.
Task<void> close_rtc_peer(const RtcPeer& peer) {
    if (!peer.pc || peer.pc->closed()) co_return;
    // Going to NULL waits for GStreamer's threads; it runs on a thread of its own.
    auto [done_tx, done_rx] = make_oneshot<bool>();
    // The copied pointer keeps the connection alive on the detached thread, even if the caller's
    // peer disappears meanwhile.
    std::thread([pc = peer.pc, done = std::move(done_tx)]() mutable {
        pc->shut_down();
        done.send(true);
    }).detach();
    co_await done_rx.recv();
}

// --- descriptions and candidates ------------------------------------------------------------------------

Task<Result<Json, RtcError>> serialize_local_description(const RtcPeer& peer) {
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    // Read back from webrtcbin instead of reusing the text that was set, since the stack's copy
    // also contains the candidates gathered so far.
    auto description = read_description(peer.pc->webrtc(), "local-description");
    if (!description) co_return fail(RtcError::webrtc("descrição local ausente"));
    co_return write_session_description(*description);
}

// Creates an offer, applies it and returns it as JSON. After restart_ice this is the call that
// carries the new credentials, because apply_local_description writes them in.
Task<Result<Json, RtcError>> create_local_description(const RtcPeer& peer) {
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    auto offer = co_await create_description(*peer.pc, "create-offer", "offer");
    if (!offer) co_return fail(offer.take_error());
    auto applied = co_await apply_local_description(*peer.pc, offer->get());
    if (!applied) co_return fail(applied.take_error());
    co_return co_await serialize_local_description(peer);
}

Task<Result<RtcSessionDescription, RtcError>> create_answer(const RtcPeer& peer) {
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    auto answer = co_await create_description(*peer.pc, "create-answer", "answer");
    if (!answer) co_return fail(answer.take_error());
    {
        std::lock_guard lock(peer.pc->restart_mutex);
        // Written in now so that the returned text already shows the new credentials. They stay
        // pending on purpose: set_local_description still needs them to clear the restart and
        // resend the candidates.
        if (peer.pc->pending_credentials) put_credentials(answer->get(), *peer.pc->pending_credentials);
    }
    co_return to_description(answer->get());
}

// Second half of answering: create_answer only returns the text, and nothing takes effect until it
// is passed here.
Task<Result<void, RtcError>> set_local_description(const RtcPeer& peer, RtcSessionDescription description) {
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    auto converted = from_description(description);
    if (!converted) co_return fail(RtcError::webrtc(converted.take_error()));
    co_return co_await apply_local_description(*peer.pc, converted->get());
}

Task<Result<void, RtcError>> set_remote_description(const RtcPeer& peer, RtcSessionDescription description) {
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    auto converted = from_description(description);
    if (!converted) co_return fail(RtcError::webrtc(converted.take_error()));
    GstElement* webrtc = peer.pc->webrtc();
    if (description.type == RtcSdpType::Offer) {
        // An offer with new ICE credentials restarts ICE: this side restarts its own stream too.
        auto current = read_description(webrtc, "current-remote-description");
        // The first offer has no current description to compare with, so it restarts nothing. A
        // later offer with the same fragment is an ordinary renegotiation.
        if (current && ice_ufrag(current->sdp) != ice_ufrag(description.sdp)) {
            // Must come before the new description is set: a restart makes the agent forget the
            // remote credentials and candidates, which would wipe out the ones just applied.
            auto credentials = restart_nice_stream(webrtc);
            if (!credentials) co_return fail(credentials.take_error());
            std::lock_guard lock(peer.pc->restart_mutex);
            peer.pc->pending_credentials = std::move(*credentials);
        }
    }
    // Borrowed from `converted`, which lives in the coroutine's frame and so outlasts the wait.
    GstWebRTCSessionDescription* raw = converted->get();
    auto reply = co_await await_promise(
        [&](GstPromise* promise) { g_signal_emit_by_name(webrtc, "set-remote-description", raw, promise); });
    if (!reply) co_return fail(RtcError::webrtc(reply.take_error()));
    // The other side's SSRCs, so that its audio is known as such when its first packet arrives.
    for (const auto& announced : announced_ssrcs(description.sdp))
        peer.pc->signals()->remember_ssrc(announced.ssrc, announced.kind);
    co_return Result<void, RtcError>();
}

Task<std::optional<RtcSessionDescription>> remote_description(const RtcPeer& peer) {
    // An offer not yet answered is pending and takes precedence over the last completed one.
    if (!usable(peer)) co_return std::nullopt;
    if (auto pending = read_description(peer.pc->webrtc(), "pending-remote-description")) co_return pending;
    co_return read_description(peer.pc->webrtc(), "current-remote-description");
}

Task<Result<void, RtcError>> add_remote_candidate(const RtcPeer& peer, Json candidate) {
    // Parsed before the peer is checked, so an unreadable candidate is reported as an invalid
    // signal even on a closed connection.
    auto init = read_ice_candidate(candidate);
    if (!init) co_return fail(RtcError::invalid_signal(init.take_error()));
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    // An empty candidate marks the end of the peer's candidates; the stack needs nothing for it.
    if (init->candidate.empty()) co_return Result<void, RtcError>();
    // A missing index becomes 0, the section whose transport all bundled media use. The signal
    // gives no outcome, so success here means handed over, not accepted.
    const guint mline = init->sdp_mline_index.value_or(0);
    g_signal_emit_by_name(peer.pc->webrtc(), "add-ice-candidate", mline, init->candidate.c_str());
    co_return Result<void, RtcError>();
}

// Only prepares the restart. The peer learns of it when an offer is created and sent afterwards;
// until then the credentials wait, and a second call replaces them.
Task<Result<void, RtcError>> restart_ice(const RtcPeer& peer) {
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    auto credentials = restart_nice_stream(peer.pc->webrtc());
    if (!credentials) co_return fail(credentials.take_error());
    std::lock_guard lock(peer.pc->restart_mutex);
    peer.pc->pending_credentials = std::move(*credentials);
    co_return Result<void, RtcError>();
}

Task<Result<RtcStatistics, RtcError>> read_statistics(const RtcPeer& peer) {
    if (auto ok = usable(peer); !ok) co_return fail(ok.take_error());
    GstElement* webrtc = peer.pc->webrtc();
    auto reply = co_await await_promise(
        [&](GstPromise* promise) { g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise); });
    if (!reply) co_return fail(RtcError::webrtc(reply.take_error()));
    StatsCollector collector{peer.pc->signals().get(), {}};
    // Runs the collector before it returns, so the plain pointer to the signals is used only while
    // the peer holds them.
    gst_structure_foreach(reply->get(), collect_entry, &collector);
    sort_by_ssrc(collector.out.remote_inbound);
    sort_by_ssrc(collector.out.inbound);
    sort_by_ssrc(collector.out.outbound);
    co_return std::move(collector.out);
}

// Prefers the first video entry, then any first entry, and returns null when there is none. The
// pointer leads into this object's vector and is valid only while that stays alive and unchanged.
const RemoteInboundStatistics* RtcStatistics::first_remote_inbound() const {
    for (const auto& entry : remote_inbound) {
        if (entry.kind == "video") return &entry;
    }
    return remote_inbound.empty() ? nullptr : &remote_inbound.front();
}

}  // namespace corvane
