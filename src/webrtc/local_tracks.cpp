/*
 * Builds outgoing media branches (appsrc, payloader, capsfilter, webrtcbin sink pad) and pushes
 * encoded samples into them. add_local_track wires a branch with a provisional payload type. The
 * first write_track_sample then reads the answer, picks the negotiated type, configures payloader
 * and filter, and caches the choice in the track's atomic, where 0 means not chosen yet. A failed
 * push sets it back to 0, so the next write reads the negotiation again. Keyframe requests travel
 * the other way, from webrtcbin up to a probe on the appsrc pad.
 */
#include <atomic>

#include "webrtc/gst_peer.hpp"
#include "webrtc/payload_type.hpp"

namespace corvane {

namespace {

constexpr const char* twcc_uri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr const char* mid_uri = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr const char* rid_uri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr const char* repaired_rid_uri = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";

// The extensions each kind registers, with the ids the guest offers them under.
const std::vector<HeaderExtension> video_extensions{{1, mid_uri}, {2, rid_uri}, {3, repaired_rid_uri}, {4, twcc_uri}};
const std::vector<HeaderExtension> audio_extensions{{4, twcc_uri}};

// Shared by all peers of the process, so two tracks get different SSRCs until the 32-bit counter
// wraps. A number is used up even when adding the track then fails.
std::atomic<std::uint32_t> local_track_counter{first_local_track_ssrc};

// What differs between the two track kinds. nack also selects the codec preferences in
// add_local_track: true takes the H.264 list, false the Opus one, so a new identity must set it
// with that in mind.
struct TrackIdentity {
    const char* kind;
    const char* mime;
    const char* stream_id;
    const char* track_prefix;
    const char* source_caps;
    const char* payloader;
    std::uint8_t initial_payload_type;
    GstWebRTCRTPTransceiverDirection direction;
    bool nack;
};

const TrackIdentity screen_identity{
    "video",
    "video/H264",
    "corvane-screen",
    "corvane-h264-",
    "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline,level=(string)3.1",
    "rtph264pay",
    102,
    GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
    true};

const TrackIdentity audio_identity{"audio",
                                   "audio/opus",
                                   "corvane-audio",
                                   "corvane-opus-",
                                   "audio/x-opus,channel-mapping-family=(int)0,channels=(int)2,rate=(int)48000",
                                   "rtpopuspay",
                                   111,
                                   GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                                   false};

// Writes each extension as a string field named after its id, so id 4 becomes "extmap-4". The
// structure copies the text, so neither the field name nor the URI has to outlive the call.
void add_extensions(GstStructure* s, const std::vector<HeaderExtension>& extensions) {
    for (const auto& extension : extensions) {
        const std::string field = "extmap-" + std::to_string(extension.id);
        gst_structure_set(s, field.c_str(), G_TYPE_STRING, extension.uri.c_str(), nullptr);
    }
}

// Of the extensions an offer brings, those this kind registers, under the offer's ids.
std::vector<HeaderExtension> answerable_extensions(const std::optional<std::string>& offer, const char* kind) {
    // The entries pushed are the offer's, not the registered ones: if the offer maps the mid URI
    // to id 3, the result holds 3 although video_extensions lists it as 1. Without an offer the
    // list stays empty and the preferences carry no extension.
    std::vector<HeaderExtension> out;
    if (!offer) return out;
    const auto& registered = std::string_view(kind) == "video" ? video_extensions : audio_extensions;
    for (auto& extension : offered_extensions(*offer, kind)) {
        for (const auto& own : registered)
            if (own.uri == extension.uri) out.push_back(extension);
    }
    return out;
}

// With payload 0 the payload type, profile and level-asymmetry fields are left out, so the
// structure does not tie an answer to one number or profile. packetization-mode=1 is demanded
// either way. The caller owns the result.
GstStructure* h264_preference(int payload, const char* profile_level_id) {
    GstStructure* s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                                        G_TYPE_STRING, "H264", "clock-rate", G_TYPE_INT, 90000, "packetization-mode",
                                        G_TYPE_STRING, "1", nullptr);
    if (payload > 0) {
        gst_structure_set(s, "payload", G_TYPE_INT, payload, "profile-level-id", G_TYPE_STRING, profile_level_id,
                          "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr);
    }
    return s;
}

// Only the offering side names payload type 111; an answer leaves the field out so that the
// offer's own number can match.
GstStructure* opus_preference(bool offering) {
    GstStructure* s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                        G_TYPE_STRING, "OPUS", "clock-rate", G_TYPE_INT, 48000, "encoding-params",
                                        G_TYPE_STRING, "2", "minptime", G_TYPE_STRING, "10", "useinbandfec",
                                        G_TYPE_STRING, "1", nullptr);
    if (offering) gst_structure_set(s, "payload", G_TYPE_INT, 111, nullptr);
    return s;
}

// The guest offers its own short list: H.264 102 (42e01f) and 127 (42001f), Opus 111, with the header
// extensions; the host answers with whatever of the offer (`offer`, its SDP) matches these formats,
// keeping the offer's payload types and extension ids.
GstCaps* video_preferences(SessionRole role, const std::optional<std::string>& offer) {
    // Appending a structure hands it over to the caps, so nothing is freed here and the caller
    // owns only the caps. The order of appending is the order of preference: 102 comes before 127.
    GstCaps* caps = gst_caps_new_empty();
    if (role == SessionRole::Guest) {
        for (auto [payload, profile] : {std::pair{102, "42e01f"}, std::pair{127, "42001f"}}) {
            GstStructure* s = h264_preference(payload, profile);
            add_extensions(s, video_extensions);
            gst_caps_append_structure(caps, s);
        }
    } else {
        GstStructure* s = h264_preference(0, nullptr);
        add_extensions(s, answerable_extensions(offer, "video"));
        gst_caps_append_structure(caps, s);
    }
    return caps;
}

GstCaps* audio_preferences(SessionRole role, const std::optional<std::string>& offer) {
    GstCaps* caps = gst_caps_new_empty();
    GstStructure* s = opus_preference(role == SessionRole::Guest);
    add_extensions(s, role == SessionRole::Guest ? audio_extensions : answerable_extensions(offer, "audio"));
    gst_caps_append_structure(caps, s);
    return caps;
}

// The SDP of the remote offer being answered, if any.
std::optional<std::string> remote_offer(GstElement* webrtc) {
    // An offer still being answered is pending, one already answered is current, so the pending
    // one is looked at first. Each description read is a copy that `owned` releases, also when the
    // loop skips it because it is an answer.
    for (const char* name : {"pending-remote-description", "current-remote-description"}) {
        GstWebRTCSessionDescription* description = nullptr;
        g_object_get(webrtc, name, &description, nullptr);
        if (description == nullptr) continue;
        DescriptionPtr owned(description);
        if (description->type != GST_WEBRTC_SDP_TYPE_OFFER) continue;
        GCharPtr text(gst_sdp_message_as_text(description->sdp));
        return std::string(text.get());
    }
    return std::nullopt;
}

// Plain pointers without references of their own: once the elements are added, the pipeline keeps
// them alive.
struct Branch {
    GstElement* appsrc = nullptr;
    GstElement* payloader = nullptr;
    GstElement* capsfilter = nullptr;
};

// The state goes to NULL before the removal, because gst_bin_remove drops the pipeline's
// reference, which may be the last one, and GStreamer requires an element to be in NULL when it is
// disposed of.
void remove_branch(GstElement* pipeline, const Branch& branch) {
    for (GstElement* element : {branch.appsrc, branch.payloader, branch.capsfilter}) {
        if (element == nullptr) continue;
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), element);
    }
}

// Builds the branch step by step, and each failure undoes what the earlier steps did. Elements are
// unreferenced directly until the pipeline owns them, then removed through remove_branch; the
// request pad is given back separately.
Result<LocalTrack, RtcError> add_local_track(const RtcPeer& peer, const TrackIdentity& identity) {
    const std::uint32_t ssrc = local_track_counter.fetch_add(1);
    if (!peer.pc || peer.pc->closed()) return fail(RtcError::webrtc("conexão encerrada"));
    PeerConnection& pc = *peer.pc;

    Branch branch{gst_element_factory_make("appsrc", nullptr), gst_element_factory_make(identity.payloader, nullptr),
                  gst_element_factory_make("capsfilter", nullptr)};
    if (!branch.appsrc || !branch.payloader || !branch.capsfilter) {
        for (GstElement* e : {branch.appsrc, branch.payloader, branch.capsfilter})
            if (e) gst_object_unref(e);
        return fail(RtcError::webrtc("elementos da trilha local indisponíveis"));
    }
    CapsPtr source_caps(gst_caps_from_string(identity.source_caps));
    g_object_set(branch.appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps",
                 source_caps.get(), nullptr);
    // A provisional number (102 or 111); configure_payload replaces it if the answer settles on
    // another one.
    g_object_set(branch.payloader, "pt", static_cast<guint>(identity.initial_payload_type), "ssrc", ssrc, nullptr);
    if (std::string_view(identity.payloader) == "rtph264pay") {
        g_object_set(branch.payloader, "config-interval", 0, nullptr);
        // Sets the enum property by its text name, so the payloader's enum type need not be
        // declared here.
        gst_util_set_object_arg(G_OBJECT(branch.payloader), "aggregate-mode", "zero-latency");
    }
    // Kept in the source as base_rtp_caps. configure_payload starts from this text again, which is
    // how media kind and SSRC survive later changes of the filter.
    const std::string rtp_caps = std::string("application/x-rtp,media=") + identity.kind + ",ssrc=(uint)" +
                                 std::to_string(ssrc);
    CapsPtr filter_caps(gst_caps_from_string(rtp_caps.c_str()));
    g_object_set(branch.capsfilter, "caps", filter_caps.get(), nullptr);

    // From here on the pipeline owns the three elements; unreferencing them by hand as above would
    // release them twice.
    gst_bin_add_many(GST_BIN(pc.pipeline()), branch.appsrc, branch.payloader, branch.capsfilter, nullptr);
    if (!gst_element_link_many(branch.appsrc, branch.payloader, branch.capsfilter, nullptr)) {
        remove_branch(pc.pipeline(), branch);
        return fail(RtcError::webrtc("a trilha local não pôde ser montada"));
    }

    // Requesting the pad also gives the track a transceiver. The reference returned here is either
    // dropped on failure or handed to the TrackSource at the end.
    GstPad* webrtc_pad = gst_element_request_pad_simple(pc.webrtc(), "sink_%u");
    if (webrtc_pad == nullptr) {
        remove_branch(pc.pipeline(), branch);
        return fail(RtcError::webrtc("a trilha não pôde ser adicionada à conexão"));
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(webrtc_pad, "transceiver", &transceiver, nullptr);
    if (transceiver != nullptr) {
        // On the host the offer decides which header extensions are preferred: if the track is
        // added before an offer was set, none is listed. The guest's preferences do not depend on
        // it.
        const auto offer = remote_offer(pc.webrtc());
        CapsPtr preferences(identity.nack ? video_preferences(pc.role(), offer) : audio_preferences(pc.role(), offer));
        g_object_set(transceiver, "direction", identity.direction, "codec-preferences", preferences.get(), nullptr);
        if (identity.nack) g_object_set(transceiver, "do-nack", TRUE, nullptr);
        gst_object_unref(transceiver);
    }
    // Not every GStreamer release has this pad property, and setting an unknown one logs a
    // warning, hence the lookup first.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(webrtc_pad), "msid") != nullptr)
        g_object_set(webrtc_pad, "msid", identity.stream_id, nullptr);

    GstPad* filter_pad = gst_element_get_static_pad(branch.capsfilter, "src");
    const bool linked = gst_pad_link(filter_pad, webrtc_pad) == GST_PAD_LINK_OK;
    gst_object_unref(filter_pad);
    if (!linked) {
        // Releasing takes the pad off webrtcbin; the reference held here is separate and needs its
        // own unref.
        gst_element_release_request_pad(pc.webrtc(), webrtc_pad);
        gst_object_unref(webrtc_pad);
        remove_branch(pc.pipeline(), branch);
        return fail(RtcError::webrtc("a trilha não pôde ser ligada à conexão"));
    }
    // Elements added to a running pipeline do not follow its state by themselves. Going from the
    // capsfilter back to the appsrc makes each receiver ready before the element that feeds it.
    for (GstElement* element : {branch.capsfilter, branch.payloader, branch.appsrc})
        gst_element_sync_state_with_parent(element);
    // Lets the statistics label this SSRC with its kind, through kind_of.
    pc.signals()->remember_ssrc(ssrc, identity.kind);

    auto source = std::make_shared<TrackSource>();
    // The pipeline owns the elements, so the source takes further references to them; for the pad
    // it takes over the one that the request returned. The track can therefore outlive the peer
    // without dangling pointers.
    source->webrtc = GRef<GstElement>::take_ref(pc.webrtc());
    source->appsrc = GRef<GstElement>::take_ref(branch.appsrc);
    source->payloader = GRef<GstElement>::take_ref(branch.payloader);
    source->capsfilter = GRef<GstElement>::take_ref(branch.capsfilter);
    source->webrtc_pad = GRef<GstPad>::adopt(webrtc_pad);
    source->track_id = identity.track_prefix + std::to_string(ssrc);
    source->kind = identity.kind;
    source->base_rtp_caps = rtp_caps;
    source->signals = pc.signals();
    // Payload type 0 makes the first write read the negotiation. The atomic is shared, so copies
    // of the LocalTrack see the same choice and the same reset.
    return LocalTrack{std::move(source), identity.mime, std::make_shared<std::atomic<std::uint8_t>>(0), ssrc};
}

// The negotiated codecs of the track, from the answer of the last negotiation.
struct Negotiated {
    std::vector<NegotiatedCodec> codecs;
    // Empty when the answer lists no transport-wide congestion control extension for this section;
    // configure_payload then adds no extmap field.
    std::optional<unsigned> twcc_id;
};

// Finds the track's media section through its transceiver and parses that section of the answer.
// The result is empty while there is no transceiver, no section or no answer, which makes
// write_track_sample fail.
Negotiated read_negotiated(const TrackSource& source) {
    Negotiated out;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(source.webrtc_pad.get(), "transceiver", &transceiver, nullptr);
    if (transceiver == nullptr) return out;
    // G_MAXUINT stands for "no media section yet"; it must not reach the parsers as an index.
    guint mline = G_MAXUINT;
    g_object_get(transceiver, "mlineindex", &mline, nullptr);
    gst_object_unref(transceiver);
    if (mline == G_MAXUINT) return out;
    // The answer is the local description on the side that answered and the remote one on the side
    // that offered, so both are tried. An offer is skipped since it lists what was proposed, not
    // what was agreed.
    for (const char* name : {"current-local-description", "current-remote-description"}) {
        GstWebRTCSessionDescription* description = nullptr;
        g_object_get(source.webrtc.get(), name, &description, nullptr);
        if (description == nullptr) continue;
        DescriptionPtr owned(description);
        if (description->type != GST_WEBRTC_SDP_TYPE_ANSWER) continue;
        GCharPtr text(gst_sdp_message_as_text(description->sdp));
        out.codecs = negotiated_codecs(text.get(), mline);
        out.twcc_id = negotiated_extension_id(text.get(), mline, twcc_uri);
        break;
    }
    return out;
}

// Brings payloader and filter in line with the answer. The caps are rebuilt from the base text
// each time, so an extension id from an earlier negotiation does not linger; with id 4 the text
// gains a field "extmap-4" holding the URI.
void configure_payload(const TrackSource& source, std::uint8_t payload_type, std::optional<unsigned> twcc_id) {
    guint current = 0;
    g_object_get(source.payloader.get(), "pt", &current, nullptr);
    if (current != payload_type) g_object_set(source.payloader.get(), "pt", static_cast<guint>(payload_type), nullptr);
    std::string caps = source.base_rtp_caps;
    if (twcc_id) caps += ",extmap-" + std::to_string(*twcc_id) + "=(string)\"" + twcc_uri + "\"";
    CapsPtr filter(gst_caps_from_string(caps.c_str()));
    if (filter) g_object_set(source.capsfilter.get(), "caps", filter.get(), nullptr);
}

}  // namespace

Task<Result<LocalTrack, RtcError>> add_screen_track(const RtcPeer& peer) { co_return add_local_track(peer, screen_identity); }

Task<Result<LocalTrack, RtcError>> add_audio_track(const RtcPeer& peer) { co_return add_local_track(peer, audio_identity); }

Task<Result<void, RtcError>> add_video_receive_transceiver(const RtcPeer& peer) {
    if (!peer.pc || peer.pc->closed()) co_return fail(RtcError::webrtc("conexão encerrada"));
    // The guest's list names its own payload types and extension ids, so it can be built without
    // an offer, whatever role the peer has.
    CapsPtr preferences(video_preferences(SessionRole::Guest, std::nullopt));
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(peer.pc->webrtc(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          preferences.get(), &transceiver);
    if (transceiver == nullptr) co_return fail(RtcError::webrtc("o transceptor de vídeo não pôde ser criado"));
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
    // The signal returned a reference of its own; webrtcbin keeps the transceiver.
    gst_object_unref(transceiver);
    co_return Result<void, RtcError>();
}

// Track and data are only borrowed, so the caller must keep both alive until the task has
// finished. The payload type is settled before the audio check below, so a missing codec is
// reported even for sound that would be dropped.
Task<Result<void, RtcError>> write_track_sample(const LocalTrack& track, std::span<const std::uint8_t> data,
                                                std::chrono::milliseconds duration) {
    const TrackSource& source = *track.track;
    std::uint8_t payload_type = track.payload_type->load();
    if (payload_type == 0) {
        const Negotiated negotiated = read_negotiated(source);
        auto chosen = choose_payload_type(track.mime, negotiated.codecs);
        if (!chosen) co_return fail(RtcError::h264_not_negotiated());
        configure_payload(source, *chosen, negotiated.twcc_id);
        payload_type = *chosen;
        track.payload_type->store(payload_type);
    }
    // Sound from before the connection is up would reach the other side late and all at once: it is
    // dropped, as when no one listens yet.
    if (source.kind == "audio" && !source.signals->transport_connected) co_return Result<void, RtcError>();
    // The bytes are copied, so the caller's memory is free again once the task is done. Empty data
    // becomes a buffer without memory.
    GstBuffer* buffer = data.empty() ? gst_buffer_new() : gst_buffer_new_memdup(data.data(), data.size());
    // Buffer times are in nanoseconds: 20 ms becomes 20,000,000. No timestamp is set, because the
    // appsrc stamps buffers itself (do-timestamp).
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count()) * GST_MSECOND;
    // The push takes over the buffer whatever it returns, so the failure path must not release it.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(source.appsrc.get()), buffer);
    if (flow != GST_FLOW_OK) {
        // Forgets the cached type, so the next write looks at the negotiation afresh instead of
        // repeating an outdated choice.
        track.payload_type->store(0);
        co_return fail(RtcError::webrtc(gst_flow_get_name(flow)));
    }
    co_return Result<void, RtcError>();
}

void on_keyframe_request(const LocalTrack& track, std::function<void()> on_request) {
    // rtpbin turns a received PLI or FIR into an upstream force-key-unit event, which the payloader
    // passes on towards the source.
    GstPad* pad = gst_element_get_static_pad(track.track->appsrc.get(), "src");
    if (pad == nullptr) return;
    using Callback = std::function<void()>;
    // The probe owns the heap copy of the callback and deletes it when the probe goes away. The
    // callback runs on whichever GStreamer thread brings the event, so it must cope with that and
    // return quickly.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            const GstStructure* s = event != nullptr ? gst_event_get_structure(event) : nullptr;
            if (GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && s != nullptr &&
                gst_structure_has_name(s, "GstForceKeyUnit"))
                (*static_cast<Callback*>(data))();
            // The event is only observed and continues on its way to the appsrc.
            return GST_PAD_PROBE_OK;
        },
        new Callback(std::move(on_request)), [](gpointer data) { delete static_cast<Callback*>(data); });
    gst_object_unref(pad);
}

Result<void, RtcError> write_track_sample_blocking(const RuntimeEntry& runtime, const LocalTrack& track,
                                                   std::span<const std::uint8_t> data,
                                                   std::chrono::milliseconds duration) {
    // Two results are nested: an empty outer one is reported as a closed connection, otherwise the
    // write's own result is passed on.
    auto written = runtime.block_on(write_track_sample(track, data, duration));
    if (!written) return fail(RtcError::webrtc("conexão encerrada"));
    return std::move(*written);
}

// Counts each packet as 20 ms of sound, whatever its size. A failed write is ignored: that packet
// is lost and the next one tries again.
void AudioSampleSink::operator()(std::vector<std::uint8_t> packet) const {
    (void)write_track_sample_blocking(runtime_, track_, packet, std::chrono::milliseconds(20));
}

}  // namespace corvane
