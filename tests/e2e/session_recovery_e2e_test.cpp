// A session that loses its path: a 10 s cut (ten times in one session), the host's address moving to
// another loopback address, and a peer that never comes back. nftables rules on the input hook of the
// test's private namespace make the cuts; signalling (TCP) stays up throughout.

#include <cstdio>
#include <thread>

#include "session_fixture.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

const Json control_only = {{"control", true}, {"audio", false}, {"clipboard", false}, {"files", false}};

class SessionRecovery : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        if (IsSkipped()) return;
        if (!nft_available()) GTEST_SKIP() << "nft is not available";
        ASSERT_TRUE(firewall.ok());
    }

    // The guest connected again, pictures keep coming and the pointer still answers; the time from
    // `since` to the first new picture.
    std::optional<double> seconds_until_working(std::chrono::steady_clock::time_point since, std::uint64_t pictures,
                                                double x) {
        session_line(*guest, "ConnectionText", [](const Json& s) { return s.value("text", "") == "Tela remota conectada"; },
                     40s);
        connected_after_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        auto fresh = guest_picture(pictures, 40s);
        if (!fresh) return std::nullopt;
        const auto frames_back = std::chrono::steady_clock::now();
        guest->send({{"command", "pointer"}, {"x", x}, {"y", 0.5}});
        const int want = int(x * media::testing::ColouredScreen::width);
        if (!host_pointer_until([&](const HostPointer& p) { return std::abs(p.x - want) <= 1; }, 20s)) return std::nullopt;
        return std::chrono::duration<double>(frames_back - since).count();
    }

    void report(const char* what, double seconds) {
        std::fprintf(stderr, "recovery: %s: connected again after %.2f s, pictures again after %.2f s\n", what,
                     connected_after_, seconds);
        RecordProperty(what, std::to_string(seconds));
    }

    Firewall firewall;
    double connected_after_ = 0;
};

TEST_F(SessionRecovery, TenCutsOfTenSecondsHealWithoutANewConnect) {
    start_session(control_only);
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("cut " + std::to_string(run));
        auto before = guest_picture();
        ASSERT_TRUE(before);
        ASSERT_TRUE(firewall.add("meta l4proto udp drop"));
        // The cut lasts its ten seconds whatever the sessions do meanwhile.
        std::this_thread::sleep_for(10s);
        const std::uint64_t during = guest_picture()->pictures;
        ASSERT_TRUE(firewall.flush());
        const auto restored = std::chrono::steady_clock::now();
        auto seconds = seconds_until_working(restored, during, run % 2 == 0 ? 0.25 : 0.75);
        ASSERT_TRUE(seconds) << "the session did not recover from cut " << run;
        report(("cut " + std::to_string(run)).c_str(), *seconds);
    }
    EXPECT_EQ(count_lines(*guest, "SessionStarted"), 1u);
    EXPECT_EQ(count_lines(*host, "SessionStarted"), 1u);
    EXPECT_EQ(count_lines(*guest, "SessionEnded"), 0u);
}

TEST_F(SessionRecovery, TheSessionFollowsTheHostToItsNewAddress) {
    // The host has 127.0.0.2 now and will have 127.0.0.3; the new one is unreachable until the move.
    ASSERT_TRUE(firewall.add("ip daddr 127.0.0.3 meta l4proto udp drop"));
    ASSERT_TRUE(firewall.add("ip saddr 127.0.0.3 meta l4proto udp drop"));
    start_session(control_only, {"127.0.0.2", "127.0.0.3"});
    const std::uint64_t pictures = guest_picture()->pictures;

    ASSERT_TRUE(firewall.flush());
    ASSERT_TRUE(firewall.add("ip daddr 127.0.0.2 meta l4proto udp drop"));
    ASSERT_TRUE(firewall.add("ip saddr 127.0.0.2 meta l4proto udp drop"));
    const auto moved = std::chrono::steady_clock::now();
    session_line(*guest, "Notice", [](const Json& s) {
        return s.value("text", "") == "Reconectando a sessão pela melhor rota disponível…";
    });
    auto seconds = seconds_until_working(moved, pictures + 1, 0.3);
    ASSERT_TRUE(seconds) << "the session did not follow the host";
    report("address move", *seconds);
    EXPECT_EQ(count_lines(*guest, "SessionStarted"), 1u);
}

TEST_F(SessionRecovery, APeerThatNeverComesBackEndsBothSessionsWithinAMinuteAndAHalf) {
    start_session(control_only);
    guest->send({{"command", "key"}, {"code", "ControlLeft"}, {"down", true}});
    ASSERT_TRUE(host_pointer_until([](const HostPointer& p) { return (p.mask & ControlMask) != 0; }));
    ASSERT_TRUE(firewall.add("meta l4proto udp drop"));
    const Json guest_end = guest->wait_for("SessionEnded", {}, 90s);
    const Json host_end = host->wait_for("SessionEnded", {}, 30s);
    // The side whose minute ran out first says so; the other may hear the end through the service first.
    const std::string lost = "A conexão com o outro computador foi perdida.";
    EXPECT_TRUE(guest_end.value("reason", "") == lost || host_end.value("reason", "") == lost);
    EXPECT_TRUE(host_keys_released());
    EXPECT_TRUE(driver_threads_down_to(*host, "corvane-entrada", 0));
    EXPECT_EQ(count_lines(*guest, "SessionEnded"), 1u);
    EXPECT_EQ(count_lines(*host, "SessionEnded"), 1u);
}

}  // namespace
