/*
 * Turns an engine event into its effects: a log line where it has one, a place in the interface's
 * queue, a raised window where due and a repaint request. Which events are logged or raise the
 * window depends on the variant's alternative, and session events are looked into one level deeper
 * for both.
 */
#include "engine/engine_events.hpp"

#include "core/log.hpp"

namespace corvane {

std::string_view notice_level_name(NoticeLevel level) {
    switch (level) {
        case NoticeLevel::Info: return "Info";
        case NoticeLevel::Success: return "Success";
        case NoticeLevel::Error: return "Error";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Info";
}

namespace {

// "sessão ", Error and "x" give "sessão Error: x"; an empty prefix starts the line with the level.
std::string level_line(std::string_view prefix, NoticeLevel level, std::string_view text) {
    std::string line(prefix);
    line += notice_level_name(level);
    line += ": ";
    line += text;
    return line;
}

std::optional<std::string> session_log_line(const SessionEvent& event) {
    if (auto* e = std::get_if<SessionEvent::ConnectionText>(&event.value)) return "estado: " + e->text;
    if (auto* e = std::get_if<SessionEvent::Notice>(&event.value)) return level_line("sessão ", e->level, e->text);
    if (auto* e = std::get_if<SessionEvent::ScreenStatus>(&event.value))
        return std::string("tela (") + (e->live ? "true" : "false") + "): " + e->text;
    // Other alternatives, chat and clipboard text among them, leave no line in the log.
    return std::nullopt;
}

bool raises_window(const EngineEvent& event) {
    if (std::holds_alternative<EngineEvent::PortalMessage>(event.value)) return true;
    if (std::holds_alternative<EngineEvent::IncomingRequest>(event.value)) return true;
    // Within a session only a received chat message raises the window.
    if (auto* s = std::get_if<EngineEvent::Session>(&event.value))
        return std::holds_alternative<SessionEvent::ChatReceived>(s->event.value);
    return false;
}

}  // namespace

EngineEventSink make_engine_event_sink(Sender<EngineEvent> events, std::function<void()> repaint,
                                       std::function<void(bool)> raise_window) {
    // The pointers made here are never null, but the function inside may be empty, which is why
    // forwarding tests both before a call.
    return EngineEventSink{
        std::move(events),
        std::make_shared<const std::function<void()>>(std::move(repaint)),
        std::make_shared<const std::function<void(bool)>>(std::move(raise_window)),
    };
}

std::optional<std::string> engine_event_log_line(const EngineEvent& event) {
    if (auto* e = std::get_if<EngineEvent::Notice>(&event.value)) return level_line("", e->level, e->text);
    if (auto* e = std::get_if<EngineEvent::GuestStatus>(&event.value)) return level_line("", e->level, e->text);
    if (auto* e = std::get_if<EngineEvent::Session>(&event.value)) return session_log_line(e->event);
    if (auto* e = std::get_if<EngineEvent::SessionEnded>(&event.value)) return "fim: " + e->reason;
    return std::nullopt;
}

void forward_engine_event(const EngineEventSink& sink, EngineEvent event) {
    // The log line and the raise decision both read the event, so they are worked out before it is
    // moved into the channel.
    if (auto line = engine_event_log_line(event)) append_log_line(*line);
    // The event goes in before the window is raised, so that a frame that sees the raise also finds
    // the request that caused it, and does not take the window off the top again at once.
    const bool raise = raises_window(event);
    (void)sink.events.try_send(std::move(event));
    if (raise && sink.raise_window && *sink.raise_window) (*sink.raise_window)(true);
    // Asked for last, so that the frame it brings about can already find the event in the queue.
    if (sink.repaint && *sink.repaint) (*sink.repaint)();
}

}  // namespace corvane
