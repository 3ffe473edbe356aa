/*
 * Lets a test drive audio capture and playback by hand. Device settings, registered callbacks and
 * call counts sit in one mutex-guarded State, shared by the fake and the streams it hands out, so
 * a stream may outlive the fake. Opening stores the caller's callback; deliver() and pull() then
 * run it on the test's own thread with the mutex held, and destroying the stream removes it. A
 * callback must therefore not call back into the fake or destroy its stream, because the mutex is
 * not recursive.
 */
#pragma once
// A sound device layer without a sound server: the test says which default devices exist, delivers
// recorded samples into the open input streams and pulls what an open output stream would play.

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/audio/audio_devices.hpp"
#include "media/audio/sample_conversion.hpp"

namespace corvane::media::testing {

class FakeAudioDevices final : public AudioDeviceLayer {
public:
    // Each starts absent (no such device).
    void set_output(std::optional<AudioStreamConfig> config) { set(AudioDataFlow::Render, config); }
    void set_input(std::optional<AudioStreamConfig> config) { set(AudioDataFlow::Capture, config); }

    Result<std::optional<AudioDevice>, std::string> default_output_device() override {
        return find(AudioDataFlow::Render);
    }
    Result<std::optional<AudioDevice>, std::string> default_input_device() override {
        return find(AudioDataFlow::Capture);
    }

    Result<std::unique_ptr<AudioStream>, std::string> open_input(const AudioDevice& device, const AudioStreamConfig&,
                                                                 AudioInputCallback on_samples) override {
        std::lock_guard lock(state_->mutex);
        // Counted before the failure check, so opens() includes attempts that failed.
        ++state_->opens[device.flow];
        if (state_->open_failure) return fail(*state_->open_failure);
        // Keyed by the device's flow, so an input on the render device and one on the capture
        // device can be open together. A second input on the same flow replaces the first
        // callback.
        state_->inputs[device.flow] = std::move(on_samples);
        return std::unique_ptr<AudioStream>(new Stream(state_, device.flow, true));
    }

    Result<std::unique_ptr<AudioStream>, std::string> open_output(const AudioDevice& device, const AudioStreamConfig&,
                                                                  AudioOutputCallback fill) override {
        std::lock_guard lock(state_->mutex);
        // An input opened on the same device adds to this count too, because both use the device's
        // flow as key.
        ++state_->opens[device.flow];
        if (state_->open_failure) return fail(*state_->open_failure);
        state_->output = std::move(fill);
        return std::unique_ptr<AudioStream>(new Stream(state_, device.flow, false));
    }

    void fail_opens(std::string text) {
        std::lock_guard lock(state_->mutex);
        // The text stays set, so each later open fails with it; streams already open keep their
        // callbacks.
        state_->open_failure = std::move(text);
    }

    // Calls the open input stream of that device (as its callback thread would); false when none is open.
    template <class T>
    bool deliver(AudioDataFlow flow, const std::vector<T>& samples) {
        std::lock_guard lock(state_->mutex);
        auto it = state_->inputs.find(flow);
        if (it == state_->inputs.end()) return false;
        // The size is in bytes: 480 samples of a 2-byte T arrive as 960. Nothing compares T with
        // the stream's configuration, so the test must pick the matching type.
        it->second({reinterpret_cast<const std::byte*>(samples.data()), samples.size() * sizeof(T)});
        return true;
    }

    bool input_open(AudioDataFlow flow) const {
        std::lock_guard lock(state_->mutex);
        return state_->inputs.count(flow) > 0;
    }

    // What the open output stream plays next: `bytes` bytes; empty when no output stream is open.
    std::vector<std::byte> pull(std::size_t bytes) {
        std::lock_guard lock(state_->mutex);
        if (!state_->output) return {};
        // Starts as zeros, so bytes the callback leaves unwritten come back as zero.
        std::vector<std::byte> buffer(bytes);
        state_->output(buffer);
        return buffer;
    }

    int opens(AudioDataFlow flow) const {
        std::lock_guard lock(state_->mutex);
        auto it = state_->opens.find(flow);
        return it == state_->opens.end() ? 0 : it->second;
    }
    int lookups(AudioDataFlow flow) const {
        std::lock_guard lock(state_->mutex);
        auto it = state_->lookups.find(flow);
        return it == state_->lookups.end() ? 0 : it->second;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::map<AudioDataFlow, AudioStreamConfig> devices;
        std::map<AudioDataFlow, int> opens;
        std::map<AudioDataFlow, int> lookups;
        std::map<AudioDataFlow, AudioInputCallback> inputs;
        AudioOutputCallback output;
        std::optional<std::string> open_failure;
    };

    // Closing takes the lock the callbacks run under, so none runs afterwards.
    class Stream final : public AudioStream {
    public:
        Stream(std::shared_ptr<State> state, AudioDataFlow flow, bool input)
            : state_(std::move(state)), flow_(flow), input_(input) {}
        ~Stream() override {
            // Waits for a callback in progress. The guard unlocks at the end of this body, before
            // state_ is destroyed, so the mutex still exists even when this stream holds the last
            // reference.
            std::lock_guard lock(state_->mutex);
            if (input_) state_->inputs.erase(flow_);
            else state_->output = nullptr;
        }

    private:
        std::shared_ptr<State> state_;
        AudioDataFlow flow_;
        bool input_;
    };

    void set(AudioDataFlow flow, std::optional<AudioStreamConfig> config) {
        std::lock_guard lock(state_->mutex);
        // An empty config removes the device; streams already open on it are not touched.
        if (config) state_->devices[flow] = *config;
        else state_->devices.erase(flow);
    }

    Result<std::optional<AudioDevice>, std::string> find(AudioDataFlow flow) {
        std::lock_guard lock(state_->mutex);
        // Counted even when no device exists. Absence is a successful result holding an empty
        // optional, not an error.
        ++state_->lookups[flow];
        auto it = state_->devices.find(flow);
        if (it == state_->devices.end()) return std::optional<AudioDevice>();
        return std::optional<AudioDevice>(AudioDevice{flow, flow == AudioDataFlow::Render ? "spk" : "mic", it->second});
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane::media::testing
