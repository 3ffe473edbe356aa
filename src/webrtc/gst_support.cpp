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

void preload_rtc_stack() {
    try {
        std::thread([] { (void)initialise_gstreamer(); }).detach();
    } catch (const std::system_error&) {
        // The first connect loads it then.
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
