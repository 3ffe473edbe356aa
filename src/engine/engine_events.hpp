#pragma once
// What the engine tells the interface: EngineEvent values on one unbounded channel, each posted
// through forward_engine_event.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/channel.hpp"
#include "core/uuid.hpp"
#include "engine/latest_frame_slot.hpp"
#include "engine/session_command.hpp"
#include "transport/signal_messages.hpp"
#include "webrtc/session_role.hpp"

namespace corvane {

enum class NoticeLevel : std::uint8_t { Info, Success, Error };

// "Info", "Success" or "Error", as written in log lines.
std::string_view notice_level_name(NoticeLevel level);

// Everything the interface needs to open the view of a new session.
struct SessionStart {
    std::string session_code;
    std::string peer_name;
    std::string verification_code;
    Sender<SessionCommand> commands;
    LatestFrameSlot frame;
    Uuid session_id;
    Permissions permissions;
    SessionRole role = SessionRole::Host;
    bool unattended = false;
};

namespace session_event {
struct ConnectionText {
    std::string text;
};
struct Notice {
    std::string text;
    NoticeLevel level = NoticeLevel::Info;
};
struct ControlStatus {
    std::string label;
    bool active = false;
    bool available = false;
};
struct ChatReceived {
    std::string text;
};
struct ClipboardOffered {
    std::string text;
};
struct FileOffered {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
};
struct DetailText {
    std::string text;
};
struct ScreenInfo {
    std::uint32_t index = 0;
    std::uint32_t count = 0;
};
struct ScreenStatus {
    std::string text;
    bool live = false;
};
struct RemoteVideoStarted {};
struct AudioState {
    bool available = false;
    bool microphone = false;
    bool speaker = false;
};
}  // namespace session_event

// One event of a running session, shown in that session's view.
struct SessionEvent {
    using ConnectionText = session_event::ConnectionText;
    using Notice = session_event::Notice;
    using ControlStatus = session_event::ControlStatus;
    using ChatReceived = session_event::ChatReceived;
    using ClipboardOffered = session_event::ClipboardOffered;
    using FileOffered = session_event::FileOffered;
    using DetailText = session_event::DetailText;
    using ScreenInfo = session_event::ScreenInfo;
    using ScreenStatus = session_event::ScreenStatus;
    using RemoteVideoStarted = session_event::RemoteVideoStarted;
    using AudioState = session_event::AudioState;
    using Variant = std::variant<ConnectionText, Notice, ControlStatus, ChatReceived, ClipboardOffered, FileOffered,
                                 DetailText, ScreenInfo, ScreenStatus, RemoteVideoStarted, AudioState>;

    SessionEvent() = default;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, SessionEvent>>>
    SessionEvent(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;
};

namespace engine_event {
// The support ID while registered; none while this computer is not reachable.
struct HostPresence {
    std::optional<std::string> code;
};
struct AccessCodeChanged {
    std::string code;
};
struct PortalMessage {
    std::string from;
    std::string body;
};
struct Notice {
    std::string text;
    NoticeLevel level = NoticeLevel::Info;
};
struct IncomingRequest {
    std::string peer_label;
    Uuid request_id;
};
struct GuestStatus {
    std::string text;
    NoticeLevel level = NoticeLevel::Info;
};
// The end of one connect attempt, named by the number the interface gave it: a later attempt may
// already be waiting when an earlier one ends.
struct GuestFinished {
    std::uint64_t attempt = 0;
};
struct SessionStarted {
    SessionStart start;
};
struct Session {
    SessionEvent event;
    Uuid session_id;
};
struct SessionEnded {
    std::string reason;
    Uuid session_id;
};
struct DeviceStatus {
    std::string code;
    std::optional<std::string> reported_code;
    std::optional<std::string> name;
    bool online = false;
    bool finished = true;
};
// The file dialogs' answers carry the session that opened them.
struct FileToSendChosen {
    std::filesystem::path path;
    Uuid session_id;
};
struct EnrollResult {
    std::string message;
    std::optional<std::string> agent_token;
    bool ok = false;
};
struct SaveTargetChosen {
    std::string id;
    std::optional<std::filesystem::path> path;
    Uuid session_id;
};
}  // namespace engine_event

struct EngineEvent {
    using HostPresence = engine_event::HostPresence;
    using AccessCodeChanged = engine_event::AccessCodeChanged;
    using PortalMessage = engine_event::PortalMessage;
    using Notice = engine_event::Notice;
    using IncomingRequest = engine_event::IncomingRequest;
    using GuestStatus = engine_event::GuestStatus;
    using GuestFinished = engine_event::GuestFinished;
    using SessionStarted = engine_event::SessionStarted;
    using Session = engine_event::Session;
    using SessionEnded = engine_event::SessionEnded;
    using DeviceStatus = engine_event::DeviceStatus;
    using FileToSendChosen = engine_event::FileToSendChosen;
    using EnrollResult = engine_event::EnrollResult;
    using SaveTargetChosen = engine_event::SaveTargetChosen;
    using Variant = std::variant<HostPresence, AccessCodeChanged, PortalMessage, Notice, IncomingRequest, GuestStatus,
                                 GuestFinished, SessionStarted, Session, SessionEnded, DeviceStatus, FileToSendChosen,
                                 EnrollResult, SaveTargetChosen>;

    EngineEvent() = default;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, EngineEvent>>>
    EngineEvent(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;
};

// What every engine task holds to post events; copies share the channel and the callbacks.
struct EngineEventSink {
    Sender<EngineEvent> events;
    // Asks the interface for a new frame; any thread.
    std::shared_ptr<const std::function<void()>> repaint;
    // Brings the window to the front; the flag asks for it to stay above the others. Any thread.
    std::shared_ptr<const std::function<void(bool)>> raise_window;
};

EngineEventSink make_engine_event_sink(Sender<EngineEvent> events, std::function<void()> repaint,
                                       std::function<void(bool)> raise_window);

// The log line written for `event`, or none for an event that is not logged.
std::optional<std::string> engine_event_log_line(const EngineEvent& event);

// Logs, raises the window where due, queues the event and asks for a repaint. Never blocks, never
// fails: once the interface's receiver is gone the event is dropped, the repaint still requested.
void forward_engine_event(const EngineEventSink& sink, EngineEvent event);

}  // namespace corvane
