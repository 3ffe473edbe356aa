/*
 * Turns the commands for the host and for a running session into JSON objects, one object per
 * command. line() puts in the "command" name and the public functions add the members that go with
 * it. The two functions that take a variant visit it and choose a branch by type at compile time,
 * while the rest build their line from plain arguments. Unset optional values are left out instead
 * of being written as null. Nothing is printed or remembered here: the caller receives the Json
 * and decides what to do with it.
 */
#include "command_line_writer.hpp"

#include <type_traits>

#include "transport/peer_messages.hpp"

namespace corvane::engine_driver {

namespace {

// The inner pair starts with a string, so the braces make an object and not an array:
// line("cancel") is {"command":"cancel"}.
Json line(const char* name) { return Json{{"command", name}}; }

// The four flags are written even when false, so a logged decision shows what was refused as well
// as what was granted.
Json permissions_json(const Permissions& p) {
    return Json{{"control", p.control}, {"audio", p.audio}, {"clipboard", p.clipboard}, {"files", p.files}};
}

// The input as the control channel carries it ({"type":"input","input":{…}}), without the envelope.
Json wire_input_json(const WireInput& input) {
    // Going through the control channel's own serializer keeps the logged form equal to the sent
    // one, at the price of parsing the text again. An input that can't be serialized gives null.
    auto text = serialize_control_message(ControlMessage::Input{input});
    if (!text) return Json();
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends as null below.
    Json message = Json::parse(*text, nullptr, false);
    return message.is_object() ? message.value("input", Json()) : Json();
}

// These words must stay equal to profile_names in main.cpp, which reads them back. There is no
// default case, so a compiler can warn about a new enumerator; the last return covers values
// outside the enumeration.
const char* profile_name(VideoProfileKind kind) {
    switch (kind) {
        case VideoProfileKind::Auto: return "auto";
        case VideoProfileKind::Limited: return "limited";
        case VideoProfileKind::Constrained: return "constrained";
        case VideoProfileKind::Normal: return "normal";
    }
    return "auto";
}

}  // namespace

Json host_command_line(const HostCommand& command) {
    using H = HostCommand;
    // The last branch takes whatever alternative is left and uses its body. A new alternative
    // needs its own branch above it: without one it fails to compile, or is written as portalReply
    // if it happens to have a body.
    return std::visit(
        [](const auto& c) -> Json {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, H::Decide>) {
                Json out = line("decide");
                out["requestId"] = c.request_id.to_string();
                out["accept"] = c.accept;
                out["permissions"] = permissions_json(c.permissions);
                return out;
            } else if constexpr (std::is_same_v<T, H::RenewId>) {
                return line("renewId");
            } else if constexpr (std::is_same_v<T, H::Enroll>) {
                Json out = line("enroll");
                out["token"] = c.token;
                return out;
            } else if constexpr (std::is_same_v<T, H::ForgetAgentToken>) {
                return line("forgetAgentToken");
            } else if constexpr (std::is_same_v<T, H::NewAccessCode>) {
                return line("newAccessCode");
            } else {
                Json out = line("portalReply");
                out["body"] = c.body;
                return out;
            }
        },
        command.value);
}

// Both optional arguments have the same type, so swapping them compiles. The order here is access
// code, then manager password.
Json connect_line(const std::string& code, const std::optional<std::string>& access_code,
                  const std::optional<std::string>& manager_password) {
    Json out = line("connect");
    out["code"] = code;
    // Only an unset value is left out; an empty string that is set is still written as "".
    if (access_code) out["accessCode"] = *access_code;
    if (manager_password) out["managerPassword"] = *manager_password;
    return out;
}

Json cancel_line() { return line("cancel"); }

Json probe_line(const std::string& code, const std::optional<Uuid>& device_id) {
    Json out = line("probe");
    out["code"] = code;
    if (device_id) out["deviceId"] = device_id->to_string();
    return out;
}

Json session_command_line(const SessionCommand& command) {
    using S = SessionCommand;
    return std::visit(
        [](const auto& c) -> Json {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, S::EndByUser>) {
                return line("endSession");
            } else if constexpr (std::is_same_v<T, S::ToggleControl>) {
                return line("toggleControl");
            } else if constexpr (std::is_same_v<T, S::Input>) {
                Json out = line("input");
                // The whole input is nested under one member, and is null when wire_input_json
                // could not produce it.
                out["input"] = wire_input_json(c.input);
                return out;
            } else if constexpr (std::is_same_v<T, S::ReleaseInputs>) {
                return line("releaseInputs");
            } else if constexpr (std::is_same_v<T, S::SendChat>) {
                Json out = line("chat");
                out["text"] = c.text;
                return out;
            } else if constexpr (std::is_same_v<T, S::SendClipboard>) {
                Json out = line("clipboard");
                out["text"] = c.text;
                return out;
            } else if constexpr (std::is_same_v<T, S::SendFile>) {
                Json out = line("sendFile");
                out["path"] = c.path.string();
                return out;
            } else if constexpr (std::is_same_v<T, S::DecideFile>) {
                Json out = line("decideFile");
                out["id"] = c.id;
                // Without a path the member is missing, which read_session_command in main.cpp
                // turns back into a DecideFile with no path.
                if (c.path) out["path"] = c.path->string();
                return out;
            } else if constexpr (std::is_same_v<T, S::SetVideoProfile>) {
                Json out = line("videoProfile");
                out["profile"] = profile_name(c.profile);
                return out;
            } else if constexpr (std::is_same_v<T, S::NextScreen>) {
                return line("nextScreen");
            } else if constexpr (std::is_same_v<T, S::Reselect>) {
                return line("reselect");
            } else if constexpr (std::is_same_v<T, S::SetMicrophone>) {
                Json out = line("microphone");
                out["on"] = c.on;
                return out;
            } else if constexpr (std::is_same_v<T, S::SetSpeaker>) {
                Json out = line("speaker");
                out["on"] = c.on;
                return out;
            } else if constexpr (std::is_same_v<T, S::Signal>) {
                Json out = line("signal");
                out["payload"] = c.payload;
                return out;
            } else {
                // Reached by the one alternative not named above, which must have a reason. A new
                // command needs its branch before this one.
                Json out = line("ended");
                out["reason"] = c.reason;
                return out;
            }
        },
        command.value);
}

Json choose_file_to_send_line() { return line("chooseFileToSend"); }

Json choose_save_path_line(const std::string& transfer_id, const std::string& suggested_name) {
    Json out = line("chooseSavePath");
    out["id"] = transfer_id;
    out["name"] = suggested_name;
    return out;
}

}  // namespace corvane::engine_driver
