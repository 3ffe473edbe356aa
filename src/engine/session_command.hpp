/*
 * Each command is a plain struct with just the data its handler needs, and SessionCommand wraps
 * one of them in a variant so that a single channel carries them all in order. A sender passes an
 * alternative such as SessionCommand::Input, the converting constructor wraps it, and the receiver
 * tests the variant to find out which one it holds.
 */
#pragma once
// Commands to one session task: from the interface (EndByUser … SetSpeaker) and from the task that
// started the session (Signal, Ended).

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/json.hpp"
#include "transport/peer_messages.hpp"

namespace corvane {

namespace session_command {
struct EndByUser {};
struct ToggleControl {};
struct Input {
    WireInput input;
};
// Lets go of every key and button recorded as held: release_held_inputs sends an up message for
// each.
struct ReleaseInputs {};
struct SendChat {
    std::string text;
};
struct SendClipboard {
    std::string text;
};
struct SendFile {
    std::filesystem::path path;
};
// No path refuses the file.
struct DecideFile {
    std::string id;
    std::optional<std::filesystem::path> path;
};
struct SetVideoProfile {
    VideoProfileKind profile = VideoProfileKind::Auto;
};
struct NextScreen {};
// Sets a flag on the host's own video control, unlike NextScreen, which goes to the other side as
// a message.
struct Reselect {};
struct SetMicrophone {
    bool on = false;
};
struct SetSpeaker {
    bool on = false;
};
// The "payload" of a "signal" for this session.
struct Signal {
    Json payload;
};
struct Ended {
    std::string reason;
};
}  // namespace session_command

struct SessionCommand {
    using EndByUser = session_command::EndByUser;
    using ToggleControl = session_command::ToggleControl;
    using Input = session_command::Input;
    using ReleaseInputs = session_command::ReleaseInputs;
    using SendChat = session_command::SendChat;
    using SendClipboard = session_command::SendClipboard;
    using SendFile = session_command::SendFile;
    using DecideFile = session_command::DecideFile;
    using SetVideoProfile = session_command::SetVideoProfile;
    using NextScreen = session_command::NextScreen;
    using Reselect = session_command::Reselect;
    using SetMicrophone = session_command::SetMicrophone;
    using SetSpeaker = session_command::SetSpeaker;
    using Signal = session_command::Signal;
    using Ended = session_command::Ended;
    using Variant = std::variant<EndByUser, ToggleControl, Input, ReleaseInputs, SendChat, SendClipboard, SendFile,
                                 DecideFile, SetVideoProfile, NextScreen, Reselect, SetMicrophone, SetSpeaker, Signal,
                                 Ended>;

    // Holds EndByUser, the variant's first alternative, so reordering the list changes what a
    // default command means.
    SessionCommand() = default;
    // The second condition leaves copying and moving a SessionCommand to its implicit
    // constructors.
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, SessionCommand>>>
    SessionCommand(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;
};

}  // namespace corvane
