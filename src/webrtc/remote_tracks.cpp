/*
 * Turns the remote pads of a GStreamer pipeline into session events. handle_remote_pad reads a
 * pad's caps, ends the pad in an appsink and spawns a coroutine for it; the appsink's callbacks
 * copy packets on a streaming thread and post them into a channel that this coroutine drains on
 * the runtime. Video packets are assembled into frames, audio packets are passed on one by one
 * with a gap flag. A video track is also stored in the shared remote_video slot, where
 * request_remote_keyframe finds it later.
 */
#include <gst/rtp/gstrtpbuffer.h>

#include "webrtc/audio_gap.hpp"
#include "webrtc/frame_assembler.hpp"
#include "webrtc/gst_peer.hpp"

namespace corvane {

namespace {

using TrackSinkRef = std::shared_ptr<SignalSink<TrackSignal>>;

// Runs on a streaming thread, so it only copies the packet and posts it. The sample is owned here
// and released at the end; the buffer is borrowed from it and gets no unref. A null sample, as
// appsink gives at end of stream or when stopped, is no error, and a buffer that does not map as
// RTP is skipped without stopping the flow.
GstFlowReturn on_new_sample(GstAppSink* appsink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (sample == nullptr) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buffer != nullptr && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        const auto* payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
        const guint size = gst_rtp_buffer_get_payload_len(&rtp);
        // The payload pointer leads into the mapped buffer, so the bytes must be copied before the
        // unmap below.
        TrackSignal::Packet packet{gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp),
                                   gst_rtp_buffer_get_marker(&rtp) != FALSE,
                                   std::vector<std::uint8_t>(payload, payload + size)};
        gst_rtp_buffer_unmap(&rtp);
        (*static_cast<TrackSinkRef*>(data))->post({std::move(packet)});
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void on_eos(GstAppSink*, gpointer data) { (*static_cast<TrackSinkRef*>(data))->post({TrackSignal::Ended{}}); }

// The force-key-unit event travelling upstream becomes an RTCP picture loss indication for the track's SSRC.
void send_picture_loss_indication(GstPad* sink_pad) {
    // Ownership moves along: the event takes the structure and the push takes the event, so
    // nothing is freed here. An event pushed from a sink pad goes to the linked pad upstream. No
    // running time means as soon as possible.
    GstStructure* request = gst_structure_new("GstForceKeyUnit", "running-time", GST_TYPE_CLOCK_TIME,
                                              GST_CLOCK_TIME_NONE, "all-headers", G_TYPE_BOOLEAN, TRUE, "count",
                                              G_TYPE_UINT, 0u, nullptr);
    gst_pad_push_event(sink_pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request));
}

// Everything is taken by value because the coroutine outlives the call that spawned it; its frame
// keeps the track, and through it the pad, alive.
Task<void> read_video_track(std::shared_ptr<RemoteTrack> track, std::optional<std::uint32_t> ssrc, std::string mime,
                            Receiver<TrackSignal> signals, std::shared_ptr<RemoteVideoSlot> remote_video,
                            Sender<RtcEvent> events) {
    // Without an SSRC the track ends here with an error: the slot is not filled, and neither a
    // codec nor a VideoEnded event follows.
    if (!ssrc) {
        events.try_send(RtcEvent{RtcEvent::Error{"trilha de vídeo sem SSRC"}});
        co_return;
    }
    remote_video->store({track, *ssrc});
    events.try_send(RtcEvent{RtcEvent::RemoteVideoCodec{std::move(mime)}});
    // Asks for a keyframe at once, since a decoder cannot start from a frame that depends on
    // earlier ones.
    send_picture_loss_indication(track->sink_pad());
    FrameAssembler assembler;
    // The loop ends on an Ended signal or when the channel has nothing more to give; both ways
    // lead to the one VideoEnded below. One packet may yield no frame, one or several.
    while (auto signal = co_await signals.recv()) {
        auto* packet = std::get_if<TrackSignal::Packet>(&signal->value);
        if (packet == nullptr) break;
        for (auto& frame : assembler.push_packet(packet->sequence, packet->timestamp, packet->marker,
                                                 std::move(packet->payload)))
            events.try_send(RtcEvent{RtcEvent::VideoFrame{std::move(frame.access_unit), frame.lost}});
    }
    events.try_send(RtcEvent{RtcEvent::VideoEnded{}});
}

Task<void> read_audio_track(Receiver<TrackSignal> signals, Sender<RtcEvent> events) {
    AudioGapTracker gaps;
    while (auto signal = co_await signals.recv()) {
        auto* packet = std::get_if<TrackSignal::Packet>(&signal->value);
        if (packet == nullptr) co_return;
        // The tracker sees empty packets too, although they are not forwarded, so that their
        // sequence numbers are not taken for missing ones.
        const bool gap = gaps.next(packet->sequence);
        if (!packet->payload.empty())
            events.try_send(RtcEvent{RtcEvent::RemoteAudio{std::move(packet->payload), gap}});
    }
}

// Puts the sink in the pipeline, which takes over its floating reference, then links it. The state
// is synced before the link, as a sink that is not yet running would refuse the first buffers. On
// false the sink stays in the pipeline.
bool link_to(GstElement* pipeline, GstPad* pad, GstElement* sink) {
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
    const bool linked = gst_pad_link(pad, sink_pad) == GST_PAD_LINK_OK;
    gst_object_unref(sink_pad);
    return linked;
}

}  // namespace

void handle_remote_pad(const std::shared_ptr<PeerSignals>& signals, GstPad* pad) {
    CapsPtr caps(gst_pad_get_current_caps(pad));
    // A pad may have no negotiated caps yet; the query then gives what it could carry. Only the
    // first structure is read below, and a missing field leaves its variable empty.
    if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
    std::string media;
    std::string encoding;
    std::optional<std::uint32_t> ssrc;
    if (caps && gst_caps_get_size(caps.get()) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
        if (const char* value = gst_structure_get_string(s, "media")) media = value;
        if (const char* value = gst_structure_get_string(s, "encoding-name")) encoding = value;
        guint value = 0;
        if (gst_structure_get_uint(s, "ssrc", &value)) ssrc = value;
    }
    if (media != "audio" && media != "video") {
        // Other media still gets a sink: data pushed into an unlinked pad returns a flow error
        // that can stop the stream upstream.
        link_to(signals->pipeline, pad, gst_element_factory_make("fakesink", nullptr));
        return;
    }

    auto [tx, rx] = make_unbounded_channel<TrackSignal>();
    auto sink = std::make_shared<SignalSink<TrackSignal>>(std::move(tx));
    // The sink is registered before any element exists, so a refusal leaves nothing to undo in the
    // pipeline.
    if (!signals->register_track(sink)) return;
    if (ssrc) signals->remember_ssrc(*ssrc, media);

    GstElement* appsink = gst_element_factory_make("appsink", nullptr);
    // Packets are handed over as they come, without waiting for the clock; the state change does
    // not wait for a first buffer, and no last sample is held back.
    g_object_set(appsink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = on_eos;
    callbacks.new_sample = on_new_sample;
    // The callbacks struct is copied, so a local one will do. The heap-allocated shared pointer
    // belongs to the appsink, which deletes it through the lambda when it drops its callbacks, so
    // the signal sink lives as long as they can run.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new TrackSinkRef(sink),
                               [](gpointer data) { delete static_cast<TrackSinkRef*>(data); });
    GstPad* appsink_pad = gst_element_get_static_pad(appsink, "sink");
    // The reference returned by gst_element_get_static_pad passes to the track, hence no unref
    // here, unlike in link_to.
    auto track = std::make_shared<RemoteTrack>(GRef<GstPad>::adopt(appsink_pad));
    if (!link_to(signals->pipeline, pad, appsink)) {
        signals->post(RtcEvent{RtcEvent::Error{"a trilha remota não pôde ser ligada"}});
        return;
    }

    if (media == "audio") {
        signals->runtime->spawn(read_audio_track(std::move(rx), signals->events_tx));
    } else {
        // An encoding name of H264 gives "video/H264".
        std::string mime = encoding.empty() ? "video/unknown" : "video/" + encoding;
        signals->runtime->spawn(read_video_track(std::move(track), ssrc, std::move(mime), std::move(rx),
                                                 signals->remote_video, signals->events_tx));
    }
}

Task<bool> request_remote_keyframe(const RtcPeer& peer) {
    auto video = peer.remote_video->get();
    if (!video) co_return false;
    send_picture_loss_indication(video->track->sink_pad());
    co_return true;
}

}  // namespace corvane
