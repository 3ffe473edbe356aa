#pragma once
// The threads the portal tasks run on: a few of their own, so that a slow or stalled portal never
// holds up the blocking work of sessions, and one stop for all of them, so that quitting does not
// wait for a portal that does not answer. Fleet fetches run one at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "portal/portal_event.hpp"

namespace corvane {

class PortalWorkers {
public:
    static constexpr std::size_t thread_count = 4;

    PortalWorkers();
    // Stops every transfer and waits for the tasks, which then end at once.
    ~PortalWorkers();
    PortalWorkers(const PortalWorkers&) = delete;
    PortalWorkers& operator=(const PortalWorkers&) = delete;

    // Runs `task` on one of the threads, with `sink` carrying the workers' stop.
    void run(PortalEventSink sink, std::function<void(PortalEventSink)> task);

    // A fleet fetch (portal_refresh_summary_task). While one runs, the request is remembered, the
    // latest replacing an earlier one, and runs once after it.
    void refresh_fleet(std::string manager_token, PortalEventSink sink, std::uint64_t session_counter);

    // Ends every transfer in flight and every later one as a transport failure; for good.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
