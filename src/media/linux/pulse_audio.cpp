// The sound device layer on PulseAudio. The default output device is the default sink (recording from
// it reads its monitor), the default input device the default source. Every query and every stream
// has its own connection with its own threaded main loop, whose thread runs that stream's callback.
// A server that stops answering (stopped, not gone) holds no caller longer than the answer limit.

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include <pulse/pulseaudio.h>

#include "media/audio/audio_devices.hpp"
#include "media/audio/audio_error.hpp"
#include "media/audio/sample_conversion.hpp"

namespace corvane::media {

namespace {

// Stream buffer times in microseconds, turned into bytes for the stream's own format. For 48000
// Hz, stereo, 16 bits (4 bytes a frame), 10 ms is 480 frames or 1920 bytes, and 30 ms is 5760
// bytes.
constexpr pa_usec_t RECORD_FRAGMENT_USEC = 10'000;
constexpr pa_usec_t PLAYBACK_TARGET_USEC = 30'000;
constexpr pa_usec_t PLAYBACK_REQUEST_USEC = 10'000;
// Everything one connection waits for (connecting, a query, a stream's start) together.
constexpr pa_usec_t SERVER_ANSWER_LIMIT_USEC = 3'000'000;

// Holds the main loop's lock for one scope. PulseAudio objects may be touched from outside the
// loop's thread only under this lock, and it must not be taken from within that thread, where the
// callbacks run.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Wakes the thread waiting in wait_until. The 0 means that the loop's thread does not pause for
// the waiter to take note; the waiter goes on once the callback has returned and the lock is free.
void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// One connection to the sound server; never starts a server of its own.
class PulseConnection {
public:
    static Result<std::unique_ptr<PulseConnection>, std::string> open() {
        // Owned from the start, so a connect that fails halfway is cleaned up by the destructor,
        // which copes with a loop or context that was not created.
        auto connection = std::unique_ptr<PulseConnection>(new PulseConnection());
        if (auto ok = connection->connect(); !ok) return fail(ok.take_error());
        return connection;
    }

    ~PulseConnection() {
        if (loop_ == nullptr) return;
        if (context_ != nullptr) {
            LoopLock lock(loop_);
            // Cleared first, so that disconnecting does not call back.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        // The lock's scope has ended by now, and it must have: stopping waits for the loop's
        // thread, which needs the lock to finish. Freeing comes last, when no thread uses the loop
        // any more.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

    // Waits, with the loop locked, until `done` holds; false when the connection's answer limit passed
    // first.
    template <class Done>
    bool wait_until(Done done) {
        // Tested before a timer is made, so a condition that already holds succeeds even after the
        // deadline.
        if (done()) return true;
        struct Expiry {
            pa_threaded_mainloop* loop;
            bool passed = false;
        } expiry{loop_};
        // The deadline is a point in time set once in connect, not a span per wait. If connecting
        // took 1 s, the later waits on this connection share the remaining 2 s.
        pa_time_event* timer = pa_context_rttime_new(
            context_, answer_deadline_,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* expiry = static_cast<Expiry*>(data);
                expiry->passed = true;
                signal_loop(expiry->loop);
            },
            &expiry);
        while (!done() && !expiry.passed) pa_threaded_mainloop_wait(loop_);
        // The timer points at `expiry` on this stack frame, so it has to go before the function
        // returns.
        if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        // Asked once more, so an answer that arrives together with the expiry still counts.
        return done();
    }

    // Waits, with the loop locked, until the operation has finished or was cancelled; false when the
    // answer limit passed first (the operation is then cancelled).
    bool wait(pa_operation* operation) {
        // PulseAudio gives no operation when a request could not be issued. That counts as
        // finished, but its callback has not run, so the caller finds its result fields as it
        // initialised them.
        if (operation == nullptr) return true;
        const bool finished = wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // Cancelling keeps the callback from running later, when the caller's result on the stack
        // would be gone.
        if (!finished) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return finished;
    }

private:
    PulseConnection() = default;

    Result<void, std::string> connect() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return fail(std::string(pa_strerror(PA_ERR_INTERNAL)));
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Corvane");
        if (context_ == nullptr) return fail(std::string(pa_strerror(PA_ERR_INTERNAL)));
        // Set before the loop's thread starts, which is why no lock is needed up to here.
        pa_context_set_state_callback(
            context_, [](pa_context*, void* loop) { signal_loop(loop); }, loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) return fail(std::string(pa_strerror(PA_ERR_INTERNAL)));
        LoopLock lock(loop_);
        // Taken from the same clock that the timer in wait_until uses.
        answer_deadline_ = pa_rtclock_now() + SERVER_ANSWER_LIMIT_USEC;
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail(error_text());
        // Settled means ready or failed for good; the states in between keep the wait going. Which
        // of the two it was is decided after the wait.
        const bool settled = wait_until([&] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return fail(std::string(audio_text::sound_server_silent));
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return fail(error_text());
        return {};
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_usec_t answer_deadline_ = 0;
};

// The stream format PulseAudio delivers for a device's own; PulseAudio converts the others.
SampleFormat sample_format_of(pa_sample_format_t format) {
    // Byte order is dropped because pulse_format_of asks for the machine's own order when a stream
    // is opened. The 24-bit forms widen to I32 to keep their precision; what is not listed, such
    // as the 16-bit and companded forms, becomes I16.
    switch (format) {
        case PA_SAMPLE_U8: return SampleFormat::U8;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
        default: return SampleFormat::I16;
    }
}

// The way back from sample_format_of, in native byte order. Formats without a case give none,
// which `open` reports as unsupported.
std::optional<pa_sample_format_t> pulse_format_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::U8: return PA_SAMPLE_U8;
        default: return std::nullopt;
    }
}

// For example, a 48000 Hz stereo device running in PA_SAMPLE_S24LE is described as 48000, 2, I32.
AudioStreamConfig config_of(const pa_sample_spec& spec) {
    return {spec.rate, static_cast<std::uint16_t>(spec.channels), sample_format_of(spec.format)};
}

// Result of one device lookup, written by note_device on the loop's thread and read by the caller
// once the wait is over. `found` stays false when the server knows no such device; `loop` is there
// for the callback to signal.
struct DeviceQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool found = false;
    std::string name;
    std::string monitor;
    pa_sample_spec spec{};
};

// The default sink's or source's name, none when the server has none; the failure when the server
// did not answer in time.
Result<std::optional<std::string>, std::string> default_device_name(PulseConnection& connection, bool sink) {
    struct Names {
        pa_threaded_mainloop* loop;
        std::optional<std::string> sink, source;
    } names{connection.loop(), {}, {}};
    const bool answered = connection.wait(pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* out = static_cast<Names*>(data);
            // A failed request arrives as a null `info` and leaves both names unset, so it reads
            // like a server without defaults. Empty names are treated the same way.
            if (info != nullptr) {
                if (info->default_sink_name != nullptr && *info->default_sink_name) out->sink = info->default_sink_name;
                if (info->default_source_name != nullptr && *info->default_source_name)
                    out->source = info->default_source_name;
            }
            signal_loop(out->loop);
        },
        &names));
    if (!answered) return fail(std::string(audio_text::sound_server_silent));
    return sink ? names.sink : names.source;
}

// The name, monitor (sinks only) and sample format of one sink or source, by name.
template <class Info>
void note_device(pa_context*, const Info* info, int eol, void* data) {
    auto* out = static_cast<DeviceQuery*>(data);
    // PulseAudio calls this for the entry and once more with a nonzero `eol` for the end or an
    // error, where `info` holds nothing to read. The strings are copied because they belong to the
    // library and last only for the call.
    if (eol == 0 && info != nullptr) {
        out->found = true;
        out->name = info->name;
        if constexpr (std::is_same_v<Info, pa_sink_info>)
            out->monitor = info->monitor_source_name ? info->monitor_source_name : "";
        out->spec = info->sample_spec;
    }
    signal_loop(out->loop);
}

// Needs the loop locked, as `wait` does. A missing device is not an error here: the query comes
// back with `found` false, and the callers decide what that means.
Result<DeviceQuery, std::string> query_device(PulseConnection& connection, const std::string& name, bool sink) {
    DeviceQuery query;
    query.loop = connection.loop();
    const bool answered =
        connection.wait(sink ? pa_context_get_sink_info_by_name(connection.context(), name.c_str(),
                                                                 &note_device<pa_sink_info>, &query)
                             : pa_context_get_source_info_by_name(connection.context(), name.c_str(),
                                                                   &note_device<pa_source_info>, &query));
    if (!answered) return fail(std::string(audio_text::sound_server_silent));
    return query;
}

// An open stream with its connection. Closing it clears its callbacks under the loop's lock, so no
// callback runs once the destructor has returned.
class PulseStream final : public AudioStream {
public:
    PulseStream(std::unique_ptr<PulseConnection> connection, AudioInputCallback on_samples, AudioOutputCallback fill,
                std::size_t frame_bytes)
        : connection_(std::move(connection)),
          on_samples_(std::move(on_samples)),
          fill_(std::move(fill)),
          frame_bytes_(frame_bytes) {}

    // The connection is declared first and so destroyed last: its thread is still running while
    // the two callbacks are destroyed, which is why they must be detached here. Must not run
    // inside one of the stream's own callbacks, since the loop can be neither locked nor stopped
    // from its own thread.
    ~PulseStream() override {
        if (stream_ == nullptr) return;
        LoopLock lock(connection_->loop());
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    // Connects the stream for recording from `source` or playing to `sink` and waits until it runs.
    Result<void, std::string> start(const pa_sample_spec& spec, const std::string& device, bool record) {
        pa_threaded_mainloop* loop = connection_->loop();
        LoopLock lock(loop);
        stream_ = pa_stream_new(connection_->context(), "Corvane", &spec, nullptr);
        if (stream_ == nullptr) return fail(connection_->error_text());
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* loop) { signal_loop(loop); }, loop);
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);  // every field at the server's choice...
        int connected;
        if (record) {
            attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(RECORD_FRAGMENT_USEC, &spec));
            // Set before connecting so that the first data is not missed. The callback keeps
            // `this`, so the object must stay at its address, and it may run before `start`
            // returns, because the wait below releases the lock.
            pa_stream_set_read_callback(stream_, &PulseStream::on_readable, this);
            connected = pa_stream_connect_record(stream_, device.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY);
        } else {
            // ...but a short queue in the server, refilled every 10 ms.
            attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(PLAYBACK_TARGET_USEC, &spec));
            // At 48000 Hz stereo with 16 bits the server aims to hold 5760 bytes and asks for at
            // least 1920 at a time.
            attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(PLAYBACK_REQUEST_USEC, &spec));
            pa_stream_set_write_callback(stream_, &PulseStream::on_writable, this);
            connected = pa_stream_connect_playback(stream_, device.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY,
                                                   nullptr, nullptr);
        }
        if (connected < 0) return fail(connection_->error_text());
        // This draws on what connecting and any monitor lookup have left of the connection's
        // answer limit.
        const bool settled = connection_->wait_until([&] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) return fail(std::string(audio_text::sound_server_silent));
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(connection_->error_text());
        return {};
    }

private:
    // Runs on the loop's thread with the lock held, so a slow `on_samples_` holds up everything
    // else on this connection. The loop empties the whole queue, since one call may stand for
    // several fragments.
    static void on_readable(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        while (pa_stream_readable_size(stream) > 0) {
            const void* samples = nullptr;
            std::size_t length = 0;
            // A zero length means that the queue is empty, and then there is nothing to drop.
            if (pa_stream_peek(stream, &samples, &length) < 0 || length == 0) return;
            // No data with a length is a hole in the recording: nothing to deliver.
            if (samples != nullptr) self->on_samples_({static_cast<const std::byte*>(samples), length});
            // Needed for holes too, or the next peek would return the same one. The samples are
            // valid only up to this call, so `on_samples_` must be done with them when it returns.
            pa_stream_drop(stream);
        }
    }

    static void on_writable(pa_stream* stream, std::size_t requested, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        void* buffer = nullptr;
        std::size_t length = requested;
        if (pa_stream_begin_write(stream, &buffer, &length) < 0 || buffer == nullptr) return;
        // `length` is now the size of the buffer provided, which may differ from the request. Only
        // whole frames may be written: with 4-byte frames, 1922 bytes become 1920.
        length -= length % self->frame_bytes_;
        if (length == 0) {
            // A write that was begun has to be either written or cancelled.
            pa_stream_cancel_write(stream);
            return;
        }
        self->fill_({static_cast<std::byte*>(buffer), length});
        // The buffer is the library's own, so no free function is passed. Offset 0, relative,
        // appends at the current write position.
        pa_stream_write(stream, buffer, length, nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::unique_ptr<PulseConnection> connection_;
    AudioInputCallback on_samples_;
    AudioOutputCallback fill_;
    std::size_t frame_bytes_;
    pa_stream* stream_ = nullptr;
};

// Keeps no state: each call opens a connection of its own, and only an opened stream holds on to
// one.
class PulseAudioDevices final : public AudioDeviceLayer {
public:
    Result<std::optional<AudioDevice>, std::string> default_output_device() override {
        return default_device(AudioDataFlow::Render);
    }
    Result<std::optional<AudioDevice>, std::string> default_input_device() override {
        return default_device(AudioDataFlow::Capture);
    }

    Result<std::unique_ptr<AudioStream>, std::string> open_input(const AudioDevice& device,
                                                                 const AudioStreamConfig& config,
                                                                 AudioInputCallback on_samples) override {
        // The flow is not checked because an output device is valid here too: `open` then records
        // what it plays.
        return open(device, config, std::move(on_samples), {});
    }

    Result<std::unique_ptr<AudioStream>, std::string> open_output(const AudioDevice& device,
                                                                  const AudioStreamConfig& config,
                                                                  AudioOutputCallback fill) override {
        if (device.flow != AudioDataFlow::Render) return fail(std::string(audio_text::wrong_data_flow));
        return open(device, config, {}, std::move(fill));
    }

private:
    static Result<std::optional<AudioDevice>, std::string> default_device(AudioDataFlow flow) {
        // No server to talk to means no device, as on a computer without sound hardware; a server that
        // does not answer is a failure.
        auto connection = PulseConnection::open();
        if (!connection) {
            // A silent server is told apart from an absent one by this text alone, so connect must
            // go on returning exactly it.
            if (connection.error() == audio_text::sound_server_silent) return fail(connection.take_error());
            return std::optional<AudioDevice>();
        }
        PulseConnection& pulse = **connection;
        // Declared after the connection and so released before it: closing the connection stops
        // the loop, which must not happen under the lock.
        LoopLock lock(pulse.loop());
        const bool render = flow == AudioDataFlow::Render;
        auto name = default_device_name(pulse, render);
        if (!name) return fail(name.take_error());
        if (!*name) return std::optional<AudioDevice>();
        auto found = query_device(pulse, **name, render);
        if (!found) return fail(found.take_error());
        const DeviceQuery& query = *found;
        // The device can disappear between the two queries; that too means no device.
        if (!query.found) return std::optional<AudioDevice>();
        if (!pa_sample_spec_valid(&query.spec)) return fail(std::string(pa_strerror(PA_ERR_INVALID)));
        return std::optional<AudioDevice>(AudioDevice{flow, query.name, config_of(query.spec)});
    }

    static Result<std::unique_ptr<AudioStream>, std::string> open(const AudioDevice& device,
                                                                  const AudioStreamConfig& config,
                                                                  AudioInputCallback on_samples,
                                                                  AudioOutputCallback fill) {
        const auto format = pulse_format_of(config.format);
        if (!format) return fail(audio_text::unsupported_format(sample_format_name(config.format)));
        const pa_sample_spec spec{*format, config.rate, static_cast<std::uint8_t>(config.channels)};
        // Checked before connecting, so an impossible rate or channel count fails without
        // involving the server.
        if (!pa_sample_spec_valid(&spec)) return fail(std::string(pa_strerror(PA_ERR_INVALID)));

        auto connection = PulseConnection::open();
        if (!connection) return fail(connection.take_error());
        // The direction follows from which callback is set, so open_input needs a non-empty
        // `on_samples`. It is read here because the callback is moved away below.
        const bool record = static_cast<bool>(on_samples);
        std::string source = device.id;
        // A sink cannot be recorded directly, so its monitor source is looked up by the sink's
        // name. The block ends the lock before the connection moves into the stream.
        if (record && device.flow == AudioDataFlow::Render) {
            LoopLock lock((*connection)->loop());
            auto sink = query_device(**connection, device.id, true);
            if (!sink) return fail(sink.take_error());
            if (!sink->found || sink->monitor.empty()) return fail(std::string(pa_strerror(PA_ERR_NOENTITY)));
            source = sink->monitor;
        }
        auto stream = std::make_unique<PulseStream>(std::move(*connection), std::move(on_samples), std::move(fill),
                                                    pa_frame_size(&spec));
        // On failure the stream's destructor detaches what was set up, and the connection closes
        // after it.
        if (auto started = stream->start(spec, source, record); !started) return fail(started.take_error());
        return std::unique_ptr<AudioStream>(std::move(stream));
    }
};

}  // namespace

// Contacts no server yet; that happens when a device is queried or opened.
std::shared_ptr<AudioDeviceLayer> system_audio_devices() { return std::make_shared<PulseAudioDevices>(); }

}  // namespace corvane::media
