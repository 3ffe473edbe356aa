/*
 * Turns each call of the interface into a job for the portal workers and returns without an
 * answer. A job owns the strings it needs, so the caller's may be gone by the time it runs.
 * Answers go out through the event sink, tagged where needed with the caller's generation, which
 * is passed on unchanged; comparing it is left to the receiver.
 */
#include "app/portal_facade.hpp"

#include <utility>

#include "portal/device_endpoints.hpp"
#include "portal/fleet.hpp"
#include "portal/manager_account.hpp"
#include "portal/portal_workers.hpp"

namespace corvane::app {

namespace {

class RealPortal final : public PortalFacade {
public:
    void login(std::string email, std::string password, std::string install_id, PortalEventSink sink,
               std::uint64_t generation) override {
        // The sink goes to the workers and comes back as the lambda's parameter; the task must use
        // that one, since the outer one has been moved from. The lambda is mutable so that the
        // captured strings can be moved on into the task.
        workers_.run(std::move(sink), [=, email = std::move(email), password = std::move(password),
                                       install_id = std::move(install_id)](PortalEventSink sink) mutable {
            portal_login_task(std::move(email), std::move(password), std::move(install_id), std::move(sink), generation);
        });
    }
    void logout(std::string manager_token) override {
        // Given an empty sink, as nobody waits for an answer; the task receives only the stop
        // member of the one handed back.
        workers_.run({}, [token = std::move(manager_token)](PortalEventSink sink) mutable {
            portal_logout_task(std::move(token), sink.stop);
        });
    }
    void restore_session(std::string manager_token, PortalEventSink sink, std::uint64_t generation) override {
        workers_.run(std::move(sink), [=, token = std::move(manager_token)](PortalEventSink sink) mutable {
            portal_restore_session_task(std::move(token), std::move(sink), generation);
        });
    }
    void refresh_fleet(std::string manager_token, PortalEventSink sink, std::uint64_t generation) override {
        // Does not go through run() like the others: the workers have a call of their own for the
        // fleet, where overlapping fetches are held to one at a time.
        workers_.refresh_fleet(std::move(manager_token), std::move(sink), generation);
    }
    void verify_manager_password(std::string manager_token, std::string password, PortalEventSink sink) override {
        workers_.run(std::move(sink), [token = std::move(manager_token),
                                       password = std::move(password)](PortalEventSink sink) mutable {
            // The namespace is spelled out because this method's own name hides the free function.
            corvane::verify_manager_password(std::move(token), std::move(password), std::move(sink));
        });
    }
    void unenroll(std::string email, std::string password, std::string agent_token, PortalEventSink sink) override {
        workers_.run(std::move(sink), [email = std::move(email), password = std::move(password),
                                       token = std::move(agent_token)](PortalEventSink sink) mutable {
            unenroll_device(std::move(email), std::move(password), std::move(token), std::move(sink));
        });
    }
    void device_status(std::string agent_token, PortalEventSink sink, std::uint64_t enrolment_generation) override {
        workers_.run(std::move(sink), [=, token = std::move(agent_token)](PortalEventSink sink) mutable {
            fetch_device_status(std::move(token), std::move(sink), enrolment_generation);
        });
    }
    void stop_requests() override { workers_.stop(); }

private:
    // Shared by all requests, so that one stop() reaches them together.
    PortalWorkers workers_;
};

}  // namespace

std::unique_ptr<PortalFacade> make_portal_facade(Runtime&) { return std::make_unique<RealPortal>(); }

}  // namespace corvane::app
