/*
 * Runs portal tasks on a small thread pool under one shared stop source. Ordinary tasks are posted
 * as they come. Fleet fetches pass through a single waiting slot, which one pool job empties in a
 * loop; fleet_mutex guards the slot and the flag that tells whether such a job exists.
 */
#include "portal/portal_workers.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "portal/fleet.hpp"

namespace corvane {

namespace {

struct FleetRequest {
    std::string manager_token;
    PortalEventSink sink;
    std::uint64_t session_counter = 0;
};

}  // namespace

struct PortalWorkers::State {
    boost::asio::thread_pool pool{PortalWorkers::thread_count};
    std::stop_source stop;

    std::mutex fleet_mutex;
    bool fleet_running = false;
    std::optional<FleetRequest> fleet_next;

    // Fetches until no request waits.
    void run_fleet_fetches() {
        for (;;) {
            std::optional<FleetRequest> request;
            {
                const std::lock_guard lock(fleet_mutex);
                request = std::exchange(fleet_next, std::nullopt);
                if (!request) {
                    // Cleared under the same lock that found the slot empty: a concurrent
                    // refresh_fleet either filled the slot earlier and is served here, or sees the
                    // flag down and posts a new job.
                    fleet_running = false;
                    return;
                }
            }
            portal_refresh_summary_task(std::move(request->manager_token), std::move(request->sink),
                                        request->session_counter);
        }
    }
};

PortalWorkers::PortalWorkers() : state_(std::make_unique<State>()) {}

PortalWorkers::~PortalWorkers() {
    stop();
    // The fleet job holds a bare pointer to State, so it must have ended before state_ is freed.
    state_->pool.join();
}

void PortalWorkers::run(PortalEventSink sink, std::function<void(PortalEventSink)> task) {
    sink.stop = state_->stop.get_token();
    boost::asio::post(state_->pool,
                      [task = std::move(task), sink = std::move(sink)]() mutable { task(std::move(sink)); });
}

void PortalWorkers::refresh_fleet(std::string manager_token, PortalEventSink sink, std::uint64_t session_counter) {
    sink.stop = state_->stop.get_token();
    {
        const std::lock_guard lock(state_->fleet_mutex);
        // With A being fetched, B and then C arriving leaves only C to follow.
        state_->fleet_next = FleetRequest{std::move(manager_token), std::move(sink), session_counter};
        if (state_->fleet_running) return;
        state_->fleet_running = true;
    }
    boost::asio::post(state_->pool, [state = state_.get()] { state->run_fleet_fetches(); });
}

void PortalWorkers::stop() { state_->stop.request_stop(); }

}  // namespace corvane
