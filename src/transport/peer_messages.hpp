#pragma once
// The JSON messages the two peers exchange over the session's data channels.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/json.hpp"
#include "core/mouse_button.hpp"
#include "core/result.hpp"

namespace corvane {

// Labels of the three data channels, created by the guest in this order.
inline constexpr std::string_view CONTROL_CHANNEL_LABEL = "corvne-control-v1";
inline constexpr std::string_view INPUT_CHANNEL_LABEL = "corvne-input-v1";
inline constexpr std::string_view TRANSFER_CHANNEL_LABEL = "corvne-transfer-v1";

enum class VideoProfileKind { Auto, Limited, Constrained, Normal };

// The alternatives live at namespace scope so that the variants see them complete; use them through
// the aliases in WireInput, ControlMessage and TransferMessage.
namespace wire_input {
// Fractions of the shown display's width and height.
struct Pointer {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Pointer&, const Pointer&) = default;
};
struct Button {
    MouseButton button = MouseButton::Left;
    bool down = false;
    friend bool operator==(const Button&, const Button&) = default;
};
struct Wheel {
    double delta_x = 0.0;
    double delta_y = 0.0;
    friend bool operator==(const Wheel&, const Wheel&) = default;
};
// `code` is a KeyboardEvent code value such as "KeyA" or "ArrowLeft".
struct Key {
    std::string code{};
    bool down = false;
    friend bool operator==(const Key&, const Key&) = default;
};
}  // namespace wire_input

// One input event of the viewer, the payload of an "input" control message.
struct WireInput {
    using Pointer = wire_input::Pointer;
    using Button = wire_input::Button;
    using Wheel = wire_input::Wheel;
    using Key = wire_input::Key;
    using Variant = std::variant<Pointer, Button, Wheel, Key>;

    WireInput() = default;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, WireInput>>>
    WireInput(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;

    friend bool operator==(const WireInput&, const WireInput&) = default;
};

namespace control_message {
struct ControlState {
    bool permitted = false;
    bool enabled = false;
    friend bool operator==(const ControlState&, const ControlState&) = default;
};
struct Input {
    WireInput input{};
    friend bool operator==(const Input&, const Input&) = default;
};
struct ClipboardOffer {
    std::string text{};
    friend bool operator==(const ClipboardOffer&, const ClipboardOffer&) = default;
};
struct Chat {
    std::string text{};
    friend bool operator==(const Chat&, const Chat&) = default;
};
struct VideoProfile {
    VideoProfileKind profile = VideoProfileKind::Auto;
    friend bool operator==(const VideoProfile&, const VideoProfile&) = default;
};
struct KeyframeRequest {
    friend bool operator==(const KeyframeRequest&, const KeyframeRequest&) = default;
};
struct NextScreen {
    friend bool operator==(const NextScreen&, const NextScreen&) = default;
};
// Zero-based position of the display being shown and the number of displays.
struct ScreenInfo {
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};
}  // namespace control_message

// A message of the control channel (the input channel carries the same type).
struct ControlMessage {
    using ControlState = control_message::ControlState;
    using Input = control_message::Input;
    using ClipboardOffer = control_message::ClipboardOffer;
    using Chat = control_message::Chat;
    using VideoProfile = control_message::VideoProfile;
    using KeyframeRequest = control_message::KeyframeRequest;
    using NextScreen = control_message::NextScreen;
    using ScreenInfo = control_message::ScreenInfo;
    using Variant = std::variant<ControlState, Input, ClipboardOffer, Chat, VideoProfile, KeyframeRequest,
                                 NextScreen, ScreenInfo>;

    ControlMessage() = default;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, ControlMessage>>>
    ControlMessage(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;

    friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

// `id` is opaque text chosen by the sender; `data` is Base64.
namespace transfer_message {
struct Start {
    std::string id{};
    std::string name{};
    std::uint64_t size = 0;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Accept {
    std::string id{};
    friend bool operator==(const Accept&, const Accept&) = default;
};
struct Reject {
    std::string id{};
    friend bool operator==(const Reject&, const Reject&) = default;
};
struct Chunk {
    std::string id{};
    std::string data{};
    friend bool operator==(const Chunk&, const Chunk&) = default;
};
struct End {
    std::string id{};
    friend bool operator==(const End&, const End&) = default;
};
}  // namespace transfer_message

// A message of the transfer channel.
struct TransferMessage {
    using Start = transfer_message::Start;
    using Accept = transfer_message::Accept;
    using Reject = transfer_message::Reject;
    using Chunk = transfer_message::Chunk;
    using End = transfer_message::End;
    using Variant = std::variant<Start, Accept, Reject, Chunk, End>;

    TransferMessage() = default;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, TransferMessage>>>
    TransferMessage(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;

    friend bool operator==(const TransferMessage&, const TransferMessage&) = default;
};

// Compact JSON text, "type" first. Fails only when a text is not valid UTF-8.
Result<std::string, JsonError> serialize_control_message(const ControlMessage& message);
Result<std::string, JsonError> serialize_transfer_message(const TransferMessage& message);

// Read one received data-channel text; any breach of the format rejects the whole text.
Result<ControlMessage, JsonError> parse_control_message(std::string_view text);
Result<TransferMessage, JsonError> parse_transfer_message(std::string_view text);

}  // namespace corvane
