/*
 * Holds a failure of the peer layer as a variant that callers build through the named factories,
 * test with is and turn into text with format_rtc_error. Only some alternatives carry data.
 */
#pragma once
// The peer layer's error, each variant with its fixed text.

#include <string>
#include <variant>

#include "core/json.hpp"

namespace corvane {

struct RtcError {
    struct InvalidSignal {
        JsonError error;
    };
    struct Webrtc {
        std::string message;  // the stack's own text
    };
    struct RuntimeUnavailable {};
    struct ChannelNotOpen {
        std::string label;
    };
    struct H264NotNegotiated {};

    // A default-constructed error would hold InvalidSignal, the first alternative, so errors are
    // best made through the factories below.
    std::variant<InvalidSignal, Webrtc, RuntimeUnavailable, ChannelNotOpen, H264NotNegotiated> value;

    static RtcError invalid_signal(JsonError error) { return {InvalidSignal{std::move(error)}}; }
    static RtcError webrtc(std::string message) { return {Webrtc{std::move(message)}}; }
    static RtcError runtime_unavailable() { return {RuntimeUnavailable{}}; }
    static RtcError channel_not_open(std::string label) { return {ChannelNotOpen{std::move(label)}}; }
    static RtcError h264_not_negotiated() { return {H264NotNegotiated{}}; }

    template <class V>
    bool is() const {
        // V must be one of the alternatives above; any other type fails to compile.
        return std::holds_alternative<V>(value);
    }
};

std::string format_rtc_error(const RtcError& error);

}  // namespace corvane
