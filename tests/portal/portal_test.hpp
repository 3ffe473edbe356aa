#pragma once
// What the tests against the local portal share: a portal per test, CORVNE_PORTAL_URL pointing at
// it, and a portal event channel whose events a test takes once a task has returned.

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "portal/portal_event.hpp"
#include "portal_service_process.hpp"

namespace corvane::testing {

inline constexpr const char* fixture_manager_email = "gestor@exemplo.com.br";
inline constexpr const char* fixture_manager_password = "senha123";
inline constexpr const char* fixture_device_id = "3f9b6a52-8c1d-4e7a-9b2c-5d4e3f2a1b0c";
inline constexpr const char* fixture_agent_token = "agt-3f9b6a52-8c1d-4e7a-9b2c-5d4e3f2a1b0c";

class EventProbe {
public:
    EventProbe() {
        auto [sender, receiver] = make_unbounded_channel<PortalEvent>();
        receiver_ = std::move(receiver);
        sink_ = {std::move(sender), [this] { ++repaints_; }};
    }
    EventProbe(const EventProbe&) = delete;
    EventProbe& operator=(const EventProbe&) = delete;

    const PortalEventSink& sink() const { return sink_; }
    int repaints() const { return repaints_.load(); }
    // The interface goes away.
    void drop_receiver() { receiver_.close(); }

    // Every event queued so far, in order.
    std::vector<PortalEvent> take() {
        std::vector<PortalEvent> out;
        while (auto event = receiver_.try_recv()) out.push_back(std::move(*event));
        return out;
    }

private:
    Receiver<PortalEvent> receiver_;
    PortalEventSink sink_;
    std::atomic<int> repaints_{0};
};

class PortalTest : public ::testing::Test {
protected:
    explicit PortalTest(std::vector<std::string> arguments = {}) : portal(std::move(arguments)) {}
    void SetUp() override { use_base(portal.base_url()); }
    void TearDown() override { ::unsetenv("CORVNE_PORTAL_URL"); }

    static void use_base(const std::string& base) { ::setenv("CORVNE_PORTAL_URL", base.c_str(), 1); }

    PortalServiceProcess portal;
    EventProbe probe;
};

// The event's alternative, or a test failure.
template <class T>
const T& event_as(const PortalEvent& event) {
    const T* alternative = std::get_if<T>(&event.value);
    if (alternative == nullptr) {
        ADD_FAILURE() << "event of another kind (index " << event.value.index() << ")";
        static const T empty{};
        return empty;
    }
    return *alternative;
}

}  // namespace corvane::testing
