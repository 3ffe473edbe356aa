/*
 * Turns control and transfer messages into JSON text and back. Both directions rest on the same
 * name tables: writing looks up the tag by the position of the variant's alternative, and reading
 * turns the tag back into that position to choose which members to read. Failures are collected
 * rather than acted on at once: the writer and the field reader note them while the members go by,
 * and the result is decided at the end. An input event is nested, as an object with its own tag
 * inside the control message's object.
 */
#include "transport/peer_messages.hpp"

#include <array>

#include "core/json_field_reader.hpp"
#include "core/json_writer.hpp"

namespace corvane {

namespace {

using FieldReader = JsonFieldReader;

// Entry i names alternative i of ControlMessage::Variant, so both lists must change together. One
// entry too many does not compile, but a missing one does and leaves an empty tag at the end.
constexpr std::array<std::string_view, std::variant_size_v<ControlMessage::Variant>> control_tags = {
    "control:state", "input", "clipboard:offer", "chat:message",
    "video:profile", "video:keyframe", "screen:next", "screen:info",
};

constexpr std::array<std::string_view, std::variant_size_v<WireInput::Variant>> input_tags = {
    "pointer", "button", "wheel", "key",
};

constexpr std::array<std::string_view, std::variant_size_v<TransferMessage::Variant>> transfer_tags = {
    "file:start", "file:accept", "file:reject", "file:chunk", "file:end",
};

// Indexed by the numeric value of MouseButton when writing and cast back to it when reading, so
// the order here must follow the enumeration.
constexpr std::array<std::string_view, 3> mouse_button_names = {"left", "middle", "right"};

constexpr std::array<std::string_view, 4> video_profile_names = {"auto", "limited", "constrained", "normal"};

// The name of an enumerator, or empty for a value outside the enumeration.
template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
    // A negative value becomes a huge index in this cast, so the single upper bound covers both
    // ends.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view();
}

// Visitor that writes the members of one message into an object its caller has already opened. It
// must be visited as an lvalue, because write_message reads `valid` afterwards.
struct Writer {
    JsonWriter& out;
    bool valid = true;

    void enumerator(std::string_view name, std::string_view value) {
        // The empty name is still written; the flag makes write_message discard the whole text.
        if (value.empty()) valid = false;
        out.member(name, value);
    }

    // Every alternative of WireInput needs its own overload below. One without it would convert
    // implicitly to WireInput and come back here without end.
    void operator()(const WireInput& input) {
        out.begin_object().member("type", input_tags[input.value.index()]);
        std::visit(*this, input.value);
        out.end_object();
    }
    void operator()(const WireInput::Pointer& m) { out.member("x", m.x).member("y", m.y); }
    void operator()(const WireInput::Button& m) {
        enumerator("button", name_of(m.button, mouse_button_names));
        out.member("down", m.down);
    }
    void operator()(const WireInput::Wheel& m) { out.member("deltaX", m.delta_x).member("deltaY", m.delta_y); }
    void operator()(const WireInput::Key& m) { out.member("code", m.code).member("down", m.down); }

    void operator()(const ControlMessage::ControlState& m) {
        out.member("permitted", m.permitted).member("enabled", m.enabled);
    }
    void operator()(const ControlMessage::Input& m) {
        // The event becomes the value of this key, for example
        // {"type":"input","input":{"type":"key","code":"KeyA","down":true}}.
        out.key("input");
        (*this)(m.input);
    }
    void operator()(const ControlMessage::ClipboardOffer& m) { out.member("text", m.text); }
    void operator()(const ControlMessage::Chat& m) { out.member("text", m.text); }
    void operator()(const ControlMessage::VideoProfile& m) {
        enumerator("profile", name_of(m.profile, video_profile_names));
    }
    void operator()(const ControlMessage::KeyframeRequest&) {}
    void operator()(const ControlMessage::NextScreen&) {}
    void operator()(const ControlMessage::ScreenInfo& m) { out.member("index", m.index).member("count", m.count); }

    void operator()(const TransferMessage::Start& m) {
        out.member("id", m.id).member("name", m.name).member("size", m.size);
    }
    void operator()(const TransferMessage::Accept& m) { out.member("id", m.id); }
    void operator()(const TransferMessage::Reject& m) { out.member("id", m.id); }
    void operator()(const TransferMessage::Chunk& m) { out.member("id", m.id).member("data", m.data); }
    void operator()(const TransferMessage::End& m) { out.member("id", m.id); }
};

template <class Message, std::size_t N>
Result<std::string, JsonError> write_message(const Message& message, const std::array<std::string_view, N>& tags) {
    JsonWriter out;
    Writer writer{out};
    out.begin_object().member("type", tags[message.value.index()]);
    std::visit(writer, message.value);
    out.end_object();
    // Both checks come after the object is closed, since the visitor returns nothing and cannot
    // stop the writing midway.
    if (!writer.valid) return fail(JsonError{"valor de enumeração inválido"});
    if (!out.error().empty()) return fail(JsonError{out.error()});
    return out.take();
}

// Reads the nested event through a second reader and hands any failure to `outer`. The default
// event returned then is only a filler, which read_message drops when it finishes that same
// reader.
WireInput read_wire_input(FieldReader& outer) {
    const JsonNode* node = outer.node("input");
    if (node == nullptr) {
        // A null node may also come from a failure `outer` already holds; that error is kept
        // instead of being reported as a missing member.
        if (!outer.failed()) outer.reject("membro \"input\": ausente");
        return {};
    }
    if (!node->is_object()) {
        outer.reject("membro \"input\": não é objeto");
        return {};
    }
    auto tag = read_json_tag(*node, input_tags);
    if (!tag) {
        outer.reject(tag.take_error());
        return {};
    }
    FieldReader r(*node);
    WireInput input;
    // The cases are positions in input_tags, and the default stands for the last one, 3 or "key".
    // A fifth tag would be read as a key until it gets its own case.
    switch (*tag) {
        case 0:
            input = WireInput::Pointer{.x = r.f64("x"), .y = r.f64("y")};
            break;
        case 1:
            input = WireInput::Button{
                .button = static_cast<MouseButton>(r.name_of("button", mouse_button_names)),
                .down = r.boolean("down"),
            };
            break;
        case 2:
            input = WireInput::Wheel{.delta_x = r.f64("deltaX"), .delta_y = r.f64("deltaY")};
            break;
        default:
            input = WireInput::Key{.code = r.text("code"), .down = r.boolean("down")};
            break;
    }
    auto checked = r.finish(std::move(input));
    if (!checked) {
        outer.reject(checked.take_error());
        return {};
    }
    return std::move(checked).value();
}

// The cases follow control_tags, with the default taking position 7, "screen:info". Member
// failures stay in `r`, so the message returned means nothing until the caller has finished the
// reader.
ControlMessage read_control_members(std::size_t tag, FieldReader& r) {
    switch (tag) {
        case 0:
            return ControlMessage::ControlState{.permitted = r.boolean("permitted"), .enabled = r.boolean("enabled")};
        case 1:
            return ControlMessage::Input{.input = read_wire_input(r)};
        case 2:
            return ControlMessage::ClipboardOffer{.text = r.text("text")};
        case 3:
            return ControlMessage::Chat{.text = r.text("text")};
        case 4:
            // The position in the name table is the enumerator's value: "constrained" is at 2,
            // which is VideoProfileKind::Constrained.
            return ControlMessage::VideoProfile{
                .profile = static_cast<VideoProfileKind>(r.name_of("profile", video_profile_names)),
            };
        case 5:
            return ControlMessage::KeyframeRequest{};
        case 6:
            return ControlMessage::NextScreen{};
        default:
            return ControlMessage::ScreenInfo{.index = r.u32("index"), .count = r.u32("count")};
    }
}

// Works like read_control_members, with positions from transfer_tags. The limits in
// peer_checks.hpp are not applied here, so a parsed message still has to pass
// validate_transfer_message.
TransferMessage read_transfer_members(std::size_t tag, FieldReader& r) {
    switch (tag) {
        case 0:
            return TransferMessage::Start{.id = r.text("id"), .name = r.text("name"), .size = r.u64("size")};
        case 1:
            return TransferMessage::Accept{.id = r.text("id")};
        case 2:
            return TransferMessage::Reject{.id = r.text("id")};
        case 3:
            return TransferMessage::Chunk{.id = r.text("id"), .data = r.text("data")};
        default:
            return TransferMessage::End{.id = r.text("id")};
    }
}

// `Message` appears only in the return type and must be named by the caller; the table size and
// the member reader are deduced.
template <class Message, std::size_t N, class ReadMembers>
Result<Message, JsonError> read_message(std::string_view text, const std::array<std::string_view, N>& tags,
                                        ReadMembers read_members) {
    auto root = parse_json_object(text);
    if (!root) return fail(root.take_error());
    auto tag = read_json_tag(*root, tags);
    if (!tag) return fail(tag.take_error());
    FieldReader r(*root);
    Message message = read_members(*tag, r);
    // Finishing comes after all members are read, because this is where a failure noted along the
    // way replaces the message.
    return r.finish(std::move(message));
}

}  // namespace

Result<std::string, JsonError> serialize_control_message(const ControlMessage& message) {
    return write_message(message, control_tags);
}

Result<std::string, JsonError> serialize_transfer_message(const TransferMessage& message) {
    return write_message(message, transfer_tags);
}

Result<ControlMessage, JsonError> parse_control_message(std::string_view text) {
    return read_message<ControlMessage>(text, control_tags, read_control_members);
}

// The two tag tables share no entry, so a control message passed here is refused at its tag,
// before any member is read.
Result<TransferMessage, JsonError> parse_transfer_message(std::string_view text) {
    return read_message<TransferMessage>(text, transfer_tags, read_transfer_members);
}

}  // namespace corvane
