#include "app/portal_facade.hpp"

#include <utility>

#include <boost/asio/post.hpp>

#include "portal/device_endpoints.hpp"
#include "portal/fleet.hpp"
#include "portal/manager_account.hpp"

namespace corvane::app {

namespace {

class RealPortal final : public PortalFacade {
public:
    explicit RealPortal(Runtime& runtime) : pool_(runtime.blocking_pool()) {}

    void login(std::string email, std::string password, std::string install_id, PortalEventSink sink,
               std::uint64_t generation) override {
        run([=, email = std::move(email), password = std::move(password), install_id = std::move(install_id),
             sink = std::move(sink)]() mutable {
            portal_login_task(std::move(email), std::move(password), std::move(install_id), std::move(sink), generation);
        });
    }
    void logout(std::string manager_token) override {
        run([token = std::move(manager_token)]() mutable { portal_logout_task(std::move(token)); });
    }
    void restore_session(std::string manager_token, PortalEventSink sink, std::uint64_t generation) override {
        run([=, token = std::move(manager_token), sink = std::move(sink)]() mutable {
            portal_restore_session_task(std::move(token), std::move(sink), generation);
        });
    }
    void refresh_fleet(std::string manager_token, PortalEventSink sink, std::uint64_t generation) override {
        run([=, token = std::move(manager_token), sink = std::move(sink)]() mutable {
            portal_refresh_summary_task(std::move(token), std::move(sink), generation);
        });
    }
    void verify_manager_password(std::string manager_token, std::string password, PortalEventSink sink) override {
        run([token = std::move(manager_token), password = std::move(password), sink = std::move(sink)]() mutable {
            corvane::verify_manager_password(std::move(token), std::move(password), std::move(sink));
        });
    }
    void unenroll(std::string email, std::string password, std::string agent_token, PortalEventSink sink) override {
        run([email = std::move(email), password = std::move(password), token = std::move(agent_token),
             sink = std::move(sink)]() mutable {
            unenroll_device(std::move(email), std::move(password), std::move(token), std::move(sink));
        });
    }
    void device_status(std::string agent_token, PortalEventSink sink) override {
        run([token = std::move(agent_token), sink = std::move(sink)]() mutable {
            fetch_device_status(std::move(token), std::move(sink));
        });
    }

private:
    template <class F>
    void run(F work) {
        boost::asio::post(pool_, std::move(work));
    }

    boost::asio::thread_pool& pool_;
};

}  // namespace

std::unique_ptr<PortalFacade> make_portal_facade(Runtime& runtime) { return std::make_unique<RealPortal>(runtime); }

}  // namespace corvane::app
