/*
 * Bridges GStreamer's data channel signals to coroutines. attach_channel connects handlers that
 * only post into a queue or wake waiters; one read_data_channel task per channel drains the queue,
 * keeps open_channels current and turns signals into RtcEvents. Sending looks the channel up by
 * label in open_channels, so it works only between the handling of Open and of Close. Callers that
 * queue much data can wait on the channel's BufferedLowWatch, which the low-amount signal wakes
 * and the reader task ends.
 */
#include <algorithm>

#include "webrtc/gst_peer.hpp"
#include "webrtc/utf8_error.hpp"

namespace corvane {

namespace {

// What a channel's signal handlers share; each handler holds a counted reference to it.
struct ChannelHandlers {
    std::shared_ptr<SignalSink<ChannelSignal>> sink;
    std::shared_ptr<BufferedLowWatch> low_watch;
    // Atomic because on-open may fire on a thread of the stack while attach_channel checks the
    // state.
    std::atomic<bool> opened{false};

    void open() {
        // Only the first caller gets false back, so one Open is posted even when the signal and
        // the state check both see the channel open.
        if (!opened.exchange(true)) sink->post({ChannelSignal::Open{}});
    }
};

using HandlersRef = std::shared_ptr<ChannelHandlers>;
ChannelHandlers& handlers_of(gpointer data) { return **static_cast<HandlersRef*>(data); }

void on_open(GstWebRTCDataChannel*, gpointer data) { handlers_of(data).open(); }

void on_message_string(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    handlers_of(data).sink->post({ChannelSignal::Message{text != nullptr ? std::string(text) : std::string()}});
}

void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    // The bytes belong to the emitter, so they are copied; a null pointer, which GLib may give for
    // size 0, is replaced by "".
    std::string copy;
    if (bytes != nullptr) {
        gsize size = 0;
        const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        copy.assign(raw != nullptr ? raw : "", size);
    }
    handlers_of(data).sink->post({ChannelSignal::Message{std::move(copy)}});
}

void on_close(GstWebRTCDataChannel*, gpointer data) { handlers_of(data).sink->post({ChannelSignal::Close{}}); }

void on_buffered_amount_low(GstWebRTCDataChannel*, gpointer data) { handlers_of(data).low_watch->notify(); }

void connect_channel(GstWebRTCDataChannel* channel, const char* name, GCallback callback, const HandlersRef& handlers) {
    // Every connection owns a separate reference, deleted by the destroy callback; the handlers
    // thus live as long as the last connection, even after attach_channel returns.
    g_signal_connect_data(channel, name, callback, new HandlersRef(handlers),
                          [](gpointer data, GClosure*) { delete static_cast<HandlersRef*>(data); }, GConnectFlags(0));
}

// One task per channel: keeps the open channels up to date and posts the channel's messages.
Task<void> read_data_channel(std::shared_ptr<DataChannel> channel, Receiver<ChannelSignal> signals,
                             std::shared_ptr<OpenChannels> open_channels, Sender<RtcEvent> events) {
    const std::string& label = channel->label();
    while (auto signal = co_await signals.recv()) {
        if (std::holds_alternative<ChannelSignal::Open>(signal->value)) {
            // Inserted before the event, so whoever receives ChannelOpen can already find the
            // channel.
            open_channels->insert(label, channel);
            events.try_send(RtcEvent{RtcEvent::ChannelOpen{label}});
        } else if (auto* message = std::get_if<ChannelSignal::Message>(&signal->value)) {
            // A bad message costs only itself: it becomes an Error event and the channel goes on.
            if (auto problem = describe_utf8_error(message->bytes)) {
                events.try_send(RtcEvent{RtcEvent::Error{"mensagem não UTF-8 em " + label + ": " + *problem}});
            } else {
                events.try_send(RtcEvent{RtcEvent::ChannelMessage{label, std::move(message->bytes)}});
            }
        } else {
            // Removal comes before the event, so a receiver of ChannelClosed no longer finds the
            // channel; end() releases tasks waiting for the buffer to drain.
            open_channels->remove(label);
            channel->low_watch()->end();
            events.try_send(RtcEvent{RtcEvent::ChannelClosed{label}});
            co_return;
        }
    }
    // The queue ended without a Close: the same cleanup, but no ChannelClosed event.
    open_channels->remove(label);
    channel->low_watch()->end();
}

// Gives null only for a channel without a label. If register_channel refuses, the handle comes
// back with no handlers and no reader task.
std::shared_ptr<DataChannel> attach_channel(const std::shared_ptr<PeerSignals>& signals, GstWebRTCDataChannel* channel) {
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    if (label == nullptr) {
        signals->post(RtcEvent{RtcEvent::Error{"canal de dados sem rótulo"}});
        return nullptr;
    }
    auto handle = std::make_shared<DataChannel>(GRef<GstWebRTCDataChannel>::take_ref(channel), label);
    g_free(label);

    auto [tx, rx] = make_unbounded_channel<ChannelSignal>();
    auto handlers = std::make_shared<ChannelHandlers>();
    handlers->sink = std::make_shared<SignalSink<ChannelSignal>>(std::move(tx));
    handlers->low_watch = handle->low_watch();
    if (!signals->register_channel(handlers->sink)) return handle;
    connect_channel(channel, "on-open", G_CALLBACK(on_open), handlers);
    connect_channel(channel, "on-message-string", G_CALLBACK(on_message_string), handlers);
    connect_channel(channel, "on-message-data", G_CALLBACK(on_message_data), handlers);
    connect_channel(channel, "on-close", G_CALLBACK(on_close), handlers);
    connect_channel(channel, "on-buffered-amount-low", G_CALLBACK(on_buffered_amount_low), handlers);
    signals->runtime->spawn(read_data_channel(handle, std::move(rx), signals->open_channels, signals->events_tx));

    // A channel this side created may already have opened before the handlers were in place.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) handlers->open();
    return handle;
}

}  // namespace

void start_channel_reader(const std::shared_ptr<PeerSignals>& signals, GstWebRTCDataChannel* channel) {
    attach_channel(signals, channel);
}

Task<Result<std::shared_ptr<DataChannel>, RtcError>> create_data_channel(const RtcPeer& peer, std::string label,
                                                                         DataChannelOptions options) {
    if (!peer.pc || peer.pc->closed()) co_return fail(RtcError::webrtc("conexão encerrada"));
    // "negotiated" FALSE has the channel announced to the other side in band. The two limits below
    // are set only when given, leaving the stack's defaults otherwise.
    GstStructure* settings = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, options.ordered, "protocol",
                                               G_TYPE_STRING, options.protocol.c_str(), "negotiated", G_TYPE_BOOLEAN,
                                               FALSE, nullptr);
    if (options.max_retransmits) gst_structure_set(settings, "max-retransmits", G_TYPE_INT, *options.max_retransmits, nullptr);
    if (options.max_packet_lifetime)
        gst_structure_set(settings, "max-packet-lifetime", G_TYPE_INT, *options.max_packet_lifetime, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(peer.pc->webrtc(), "create-data-channel", label.c_str(), settings, &channel);
    gst_structure_free(settings);
    if (channel == nullptr) co_return fail(RtcError::webrtc("o canal de dados " + label + " não pôde ser criado"));
    auto handle = attach_channel(peer.pc->signals(), channel);
    g_object_unref(channel);
    if (!handle) co_return fail(RtcError::webrtc("canal de dados sem rótulo"));
    co_return handle;
}

Task<Result<std::shared_ptr<DataChannel>, RtcError>> find_open_channel(const RtcPeer& peer, std::string label) {
    auto channel = peer.open_channels->find(label);
    if (!channel) co_return fail(RtcError::channel_not_open(std::move(label)));
    co_return channel;
}

Task<Result<void, RtcError>> send_channel_text(const RtcPeer& peer, std::string label, std::string text) {
    // Looked up first, so a channel that is not open is reported even when the text is empty too.
    auto channel = co_await find_open_channel(peer, std::move(label));
    if (!channel) co_return fail(channel.take_error());
    // The stack hands an empty message to SCTP as zero bytes, which SCTP refuses and the channel closes.
    if (text.empty()) co_return fail(RtcError::webrtc("mensagem vazia não pode ser enviada"));
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_string_full((*channel)->get(), text.c_str(), &error)) {
        std::string message = error_text(error, "envio recusado");
        g_clear_error(&error);
        co_return fail(RtcError::webrtc(std::move(message)));
    }
    co_return Result<void, RtcError>();
}

std::uint64_t buffered_amount(const DataChannel& channel) {
    guint64 amount = 0;
    g_object_get(channel.get(), "buffered-amount", &amount, nullptr);
    return amount;
}

Task<void> wait_for_buffered_amount_low(std::shared_ptr<DataChannel> channel, std::uint64_t low) {
    // The stack signals when the amount falls to the threshold; the check after registering catches a
    // fall that came before.
    g_object_set(channel->get(), "buffered-amount-low-threshold", static_cast<guint64>(low), nullptr);
    const auto& watch = channel->low_watch();
    auto waker = std::make_shared<Waker>();
    // False means the channel has ended: there is nothing to wait for, and nothing was registered.
    if (!watch->add(waker)) co_return;
    // With low 1000 and 5000 bytes queued it waits; woken at 1000, 1000 > 1000 is false and the
    // loop ends. A wake with more still queued waits again.
    while (buffered_amount(*channel) > low) {
        co_await waker->wait();
        // The waker is still registered, so this adds nothing; it asks whether the channel ended
        // meanwhile, in which case the amount may never fall.
        if (!watch->add(waker)) break;
    }
    watch->remove(waker);
}

bool BufferedLowWatch::add(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (std::find(wakers_.begin(), wakers_.end(), waker) == wakers_.end()) wakers_.push_back(waker);
    return true;
}

void BufferedLowWatch::remove(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(mutex_);
    std::erase(wakers_, waker);
}

void BufferedLowWatch::notify() {
    std::vector<std::shared_ptr<Waker>> wakers;
    {
        std::lock_guard lock(mutex_);
        // Copied so that wake() runs unlocked: a woken task may call add() or remove(), which take
        // the same mutex.
        wakers = wakers_;
    }
    for (const auto& waker : wakers) waker->wake();
}

void BufferedLowWatch::end() {
    {
        std::lock_guard lock(mutex_);
        // Set before waking, so a woken waiter finds add() refusing and leaves. The lock is
        // released first because notify() takes it.
        ended_ = true;
    }
    notify();
}

// Only asks the stack to close; open_channels is updated later, when on-close reaches the reader
// task.
void close_data_channel(const DataChannel& channel) { gst_webrtc_data_channel_close(channel.get()); }

}  // namespace corvane
