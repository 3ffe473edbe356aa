#include <mutex>
#include <system_error>
#include <thread>

#include "webrtc/gst_peer.hpp"

namespace corvane {

bool initialise_gstreamer() {
    static bool ready = [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            g_clear_error(&error);
            return false;
        }
        for (const char* name : {"webrtcbin", "nicesrc", "appsrc", "appsink", "rtph264pay", "rtpopuspay", "capsfilter"}) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (factory == nullptr) return false;
            gst_object_unref(factory);
        }
        return true;
    }();
    return ready;
}

namespace {

// An offer of a throwaway connection with a data channel and a received video track: it loads the
// plugins and libraries a session uses (ICE, DTLS with its certificate, SRTP, SCTP, RTP) and runs
// their first-use set-up, which otherwise falls on the first connect of each side (hundreds of ms).
// Nothing leaves the machine: no candidate is gathered before a local description is set.
void warm_up_connection() {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    if (pipeline != nullptr) gst_object_ref_sink(pipeline);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (pipeline == nullptr || webrtc == nullptr) {
        if (pipeline != nullptr) gst_object_unref(pipeline);
        if (webrtc != nullptr) gst_object_unref(webrtc);
        return;
    }
    gst_bin_add(GST_BIN(pipeline), webrtc);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc, "create-data-channel", "warm-up", nullptr, &channel);
        if (channel != nullptr) g_object_unref(channel);
        GstCaps* caps =
            gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=96");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        if (transceiver != nullptr) gst_object_unref(transceiver);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
        (void)gst_promise_wait(promise);
        gst_promise_unref(promise);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

}  // namespace

RtcStackPreload preload_rtc_stack() {
    try {
        return RtcStackPreload(std::thread([] {
            if (initialise_gstreamer()) warm_up_connection();
        }));
    } catch (const std::system_error&) {
        // The first connect loads it then.
        return {};
    }
}

std::string error_text(const GError* error, const char* fallback) {
    return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

namespace {

using PromiseOutcome = Result<StructurePtr, std::string>;

struct PromiseWaiter {
    OneshotSender<PromiseOutcome> reply;
};

void on_promise_changed(GstPromise* promise, gpointer data) {
    auto* waiter = static_cast<PromiseWaiter*>(data);
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        waiter->reply.send(fail(std::string("operação interrompida")));
        return;
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply == nullptr) {
        waiter->reply.send(StructurePtr(gst_structure_new_empty("reply")));
        return;
    }
    if (gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        std::string text = error_text(error, "erro desconhecido");
        g_clear_error(&error);
        waiter->reply.send(fail(std::move(text)));
        return;
    }
    waiter->reply.send(StructurePtr(gst_structure_copy(reply)));
}

}  // namespace

Task<Result<StructurePtr, std::string>> await_promise(std::function<void(GstPromise*)> emit) {
    auto [tx, rx] = make_oneshot<PromiseOutcome>();
    GstPromise* promise = gst_promise_new_with_change_func(
        on_promise_changed, new PromiseWaiter{std::move(tx)},
        [](gpointer data) { delete static_cast<PromiseWaiter*>(data); });
    emit(promise);
    gst_promise_unref(promise);
    auto outcome = co_await rx.recv();
    if (!outcome) co_return fail(std::string("operação interrompida"));
    co_return std::move(*outcome);
}

}  // namespace corvane
