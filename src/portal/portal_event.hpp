#pragma once
// The results of the portal tasks for the user interface, and how a task hands them over.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/channel.hpp"
#include "portal/portal_records.hpp"

namespace corvane {

namespace portal_event {

// A manager signed in (or was restored at start), with the value of the manager-session counter
// that the task was started with.
struct ManagerRestored {
    Manager manager;
    std::string token;
    std::uint64_t session_counter = 0;
};
struct LoginFailed {
    std::string text;
};
// Fleet results carry the counter value their fetch was started with, so that a fetch that began
// before a sign-out cannot refill the fleet after it.
struct FleetLoaded {
    Fleet fleet;
    std::uint64_t session_counter = 0;
};
struct FleetFailed {
    std::string text;
    std::uint64_t session_counter = 0;
};
struct ManagerPasswordVerified {};
struct ManagerPasswordRejected {
    std::string text;
};
struct Unenrolled {};
struct UnenrollFailed {
    std::string text;
};
// None: the portal answered 404, it does not (or no longer) know this computer. Carries the
// enrolment counter its request was started with, so that an answer about an enrolment that was
// since forgotten or replaced changes nothing.
struct DeviceStatus {
    std::optional<DeviceStatusReply> reply;
    std::uint64_t enrolment_counter = 0;
};

}  // namespace portal_event

struct PortalEvent {
    using ManagerRestored = portal_event::ManagerRestored;
    using LoginFailed = portal_event::LoginFailed;
    using FleetLoaded = portal_event::FleetLoaded;
    using FleetFailed = portal_event::FleetFailed;
    using ManagerPasswordVerified = portal_event::ManagerPasswordVerified;
    using ManagerPasswordRejected = portal_event::ManagerPasswordRejected;
    using Unenrolled = portal_event::Unenrolled;
    using UnenrollFailed = portal_event::UnenrollFailed;
    using DeviceStatus = portal_event::DeviceStatus;
    using Variant = std::variant<ManagerRestored, LoginFailed, FleetLoaded, FleetFailed, ManagerPasswordVerified,
                                 ManagerPasswordRejected, Unenrolled, UnenrollFailed, DeviceStatus>;

    PortalEvent() = default;
    template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                                !std::is_same_v<std::decay_t<T>, PortalEvent>>>
    PortalEvent(T&& alternative) : value(std::forward<T>(alternative)) {}

    Variant value;
};

// What a portal task holds to report: a clone of the sending end of the one unbounded channel the
// interface drains each frame, the interface's repaint request (callable from any thread), and the
// stop of the interface's portal work: once requested, the task's transfers end at once.
struct PortalEventSink {
    Sender<PortalEvent> events;
    std::function<void()> repaint;
    std::stop_token stop{};
};

// Queues the event; once the interface's receiver is gone it is dropped without a word.
void post_portal_event(const PortalEventSink& sink, PortalEvent event);
// Asks the interface for a new frame.
void request_repaint(const PortalEventSink& sink);

// The manager-session counter of the application object: 0 at start, moved on by each sign-out
// only. A result that may sign a manager in (or fill the fleet) carries the value its task started
// with and is applied only while that value is still current.
class ManagerSessionCounter {
public:
    std::uint64_t value() const { return value_; }
    // A sign-out: every result started before it is now late.
    void advance() { ++value_; }
    bool is_current(std::uint64_t started_with) const { return started_with == value_; }

private:
    std::uint64_t value_ = 0;
};

}  // namespace corvane
