// The session's timers, grades and texts, on a hand-moved clock.

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "engine/session_busy_flag.hpp"
#include "engine/session_rules.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Every ordered comparison with NaN is false, so such a reading crosses no "greater than"
// threshold.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto W = NetworkQuality::Weak;
constexpr auto L = NetworkQuality::Limited;
constexpr auto S = NetworkQuality::Stable;

// The host task and a guest connect task may accept a session at the same moment on two runtime
// threads: only one of them may start it.
TEST(SessionBusyFlag, OfClaimsAtTheSameMomentExactlyOneWins) {
    constexpr int claimers = 3;
    for (int round = 0; round < 500; ++round) {
        // A new flag each round, since a claimed one stays taken. Many rounds are needed because a
        // collision depends on how the threads happen to be scheduled.
        const SessionBusyFlag busy = make_session_busy_flag();
        std::atomic<int> ready{0};
        std::atomic<int> won{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < claimers; ++i) {
            threads.emplace_back([&] {
                // A starting gate: each thread reports in and then spins until all three have, so
                // the claims come as close together as possible.
                ++ready;
                while (ready.load() < claimers) std::this_thread::yield();
                if (claim_session_slot(busy)) ++won;
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(won.load(), 1) << "round " << round;
        EXPECT_TRUE(busy->load());
        // The flag is still up after the winner's claim, so a late claimer is refused as well.
        EXPECT_FALSE(claim_session_slot(busy));
    }
}

TEST(SessionRules, ReadingsAreGradedByStrictThresholds) {
    struct Case {
        double loss;
        double rtt;
        NetworkQuality grade;
    };
    // The limits themselves still belong to the better grade: a loss of 0.02 is Stable and 0.0201
    // Limited, 0.08 is Limited and 0.0801 Weak, and the round trip changes grade in the same way
    // just above 0.2 and 0.45. The worse of the two values decides, so a loss of 0.5 is Weak
    // despite a round trip of 0.1. With NaN for the loss, the round trip alone gives the grade.
    const std::vector<Case> cases = {
        {0.0, 0.0, S},    {0.02, 0.2, S},  {0.0201, 0.0, L}, {0.0, 0.2001, L}, {0.08, 0.45, L},
        {0.0801, 0.0, W}, {0.0, 0.4501, W}, {0.5, 0.1, W},   {nan, nan, S},     {nan, 0.3, L},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grade_reading(c.loss, c.rtt), c.grade) << "loss " << c.loss << " rtt " << c.rtt;
}

// Each row: the grade before, the readings, the grade after each reading.
TEST(SessionRules, TheGradeFallsAtOnceAndRisesOneStepAfterThreeBetterReadings) {
    struct Case {
        NetworkQuality start;
        std::vector<NetworkQuality> readings;
        std::vector<NetworkQuality> grades;
    };
    // In the first row Weak takes hold at once, the third Stable reading lifts the grade only to
    // Limited, and three more are needed for Stable. In the second row the Limited reading in
    // between restarts the count, so the rise comes with the fifth reading and not the fourth.
    const std::vector<Case> cases = {
        {S, {W, S, S, S, S, S, S}, {W, W, W, L, L, L, S}},
        {L, {S, L, S, S, S}, {L, L, L, L, S}},
        {W, {S, S, S}, {W, W, L}},
        {S, {L, W}, {L, W}},
        {L, {S, S, W, S, S, S}, {L, L, W, W, W, L}},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so no run of better readings carries over from the one before.
        QualityGrade grade{c.start, 0};
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            grade.update(c.readings[i]);
            EXPECT_EQ(grade.quality, c.grades[i]) << "reading " << i;
        }
    }
    EXPECT_EQ(auto_profile_of(W), 1);
    EXPECT_EQ(auto_profile_of(L), 2);
    EXPECT_EQ(auto_profile_of(S), 3);
}

TEST(SessionRules, TheDetailTextCarriesTheRoundedRoundTripUnlessItIsZero) {
    // Seconds become rounded milliseconds: 0.1234 gives 123, 0.0005 rounds up to 1, and 0.0004
    // rounds to 0, which drops the number. NaN and negative values drop it too, while 1e12 seconds
    // is held at 4294967295, the largest 32-bit unsigned value.
    EXPECT_EQ(quality_detail_text(S, 0.0), "Conexão estável");
    EXPECT_EQ(quality_detail_text(S, 0.1234), "Conexão estável · 123 ms");
    EXPECT_EQ(quality_detail_text(S, 0.0005), "Conexão estável · 1 ms");
    EXPECT_EQ(quality_detail_text(S, 0.0004), "Conexão estável");
    EXPECT_EQ(quality_detail_text(L, nan), "Rede limitada · qualidade ajustada");
    EXPECT_EQ(quality_detail_text(W, -1.0), "Rede fraca · modo econômico");
    EXPECT_EQ(quality_detail_text(W, 1e12), "Rede fraca · modo econômico · 4294967295 ms");
}

TEST(SessionRules, TheWatchdogFiresStrictlyAfterEighteenSecondsAndOnce) {
    ManualClock clock;
    const Instant start = clock.now();
    // Exactly 18 seconds is not late yet; one more millisecond is. Past the limit, either flag
    // being true keeps the watchdog quiet.
    clock.advance(18s);
    EXPECT_FALSE(watchdog_due(clock.now(), start, false, false));
    clock.advance(1ms);
    EXPECT_TRUE(watchdog_due(clock.now(), start, false, false));
    EXPECT_FALSE(watchdog_due(clock.now(), start, false, true));
    EXPECT_FALSE(watchdog_due(clock.now(), start, true, false));
}

TEST(SessionRules, RestartsAreAtLeastFifteenWholeSecondsApart) {
    ManualClock clock;
    const Instant last = clock.now();
    // Only whole seconds count: 14.9 seconds is 14 and too soon, and the 100 ms added later make
    // it 15.
    clock.advance(14900ms);
    const Instant at = clock.now();
    // Without a planned time, or with one still ahead, nothing is due. A planned time equal to now
    // is due; it is then postponed if the last restart is too recent, and starts at once if there
    // was none.
    EXPECT_EQ(ice_restart_step(at, std::nullopt, last), RestartStep::NotDue);
    EXPECT_EQ(ice_restart_step(at, at + 1ms, last), RestartStep::NotDue);
    EXPECT_EQ(ice_restart_step(at, at, last), RestartStep::Postpone);
    EXPECT_EQ(ice_restart_step(at, at, std::nullopt), RestartStep::Start);
    clock.advance(100ms);
    EXPECT_EQ(ice_restart_step(clock.now(), at, last), RestartStep::Start);
    // A last restart in the future (a clock that went back) postpones as well.
    EXPECT_EQ(ice_restart_step(last, last, clock.now()), RestartStep::Postpone);
}

TEST(SessionRules, StatisticsAreReadEveryThreeWholeSeconds) {
    ManualClock clock;
    const Instant last = clock.now();
    // 2999 ms counts as two whole seconds and 3000 ms as three. The last check swaps the
    // arguments, as if the clock had gone back, and nothing is due then.
    clock.advance(2999ms);
    EXPECT_FALSE(quality_check_due(clock.now(), last));
    clock.advance(1ms);
    EXPECT_TRUE(quality_check_due(clock.now(), last));
    EXPECT_FALSE(quality_check_due(last, clock.now()));
}

TEST(SessionRules, ConnectionTextsByRoleAndState) {
    struct Case {
        SessionRole role;
        const char* state;
        bool video_seen;
        const char* text;
    };
    // Whether video was seen changes the text only for a connected guest. State names are matched
    // by exact case, so "Connected" gets the same negotiating text as "new" and as a state that
    // isn't known.
    const std::vector<Case> cases = {
        {SessionRole::Host, "connected", false, "Sua tela está sendo compartilhada"},
        {SessionRole::Guest, "connected", false, "Conectado"},
        {SessionRole::Guest, "connected", true, "Tela remota conectada"},
        {SessionRole::Host, "disconnected", false, "Conexão interrompida"},
        {SessionRole::Guest, "failed", true, "Não foi possível atravessar o NAT desta rede"},
        {SessionRole::Host, "closed", false, "Conexão encerrada"},
        {SessionRole::Guest, "new", false, "Negociando conexão…"},
        {SessionRole::Host, "Unspecified", false, "Negociando conexão…"},
        {SessionRole::Guest, "Connected", false, "Negociando conexão…"},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_text(c.role, c.state, c.video_seen), c.text) << c.state;
}

TEST(SessionRules, ControlStatusLabels) {
    struct Case {
        ControlStatusText status;
        const char* label;
        bool active;
        bool available;
    };
    // For the guest the first argument alone decides available, and active needs both. For the
    // host the first decides active and the second available, so a host can read "ATIVO" while not
    // available.
    const std::vector<Case> cases = {
        {guest_control_status(true, true), "ATIVO", true, true},
        {guest_control_status(true, false), "PAUSADO", false, true},
        {guest_control_status(false, true), "AGUARDANDO", false, false},
        {host_control_status(true, true), "ATIVO", true, true},
        {host_control_status(true, false), "ATIVO", true, false},
        {host_control_status(false, true), "DESLIGADO", false, true},
        {host_control_status(false, false), "NÃO AUTORIZADO", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.label, c.label);
        EXPECT_EQ(c.status.active, c.active) << c.label;
        EXPECT_EQ(c.status.available, c.available) << c.label;
    }
}

TEST(SessionRules, OnlyTheH264MimeInAnyCaseIsShown) {
    EXPECT_TRUE(is_h264_mime("video/H264"));
    EXPECT_TRUE(is_h264_mime("VIDEO/H264"));
    EXPECT_TRUE(is_h264_mime("video/h264"));
    // The whole name has to match: one extra digit after the right prefix is refused.
    EXPECT_FALSE(is_h264_mime("video/h2645"));
    EXPECT_FALSE(is_h264_mime("video/VP8"));
    EXPECT_FALSE(is_h264_mime("video/unknown"));
    EXPECT_FALSE(is_h264_mime(""));
    EXPECT_EQ(fill("O outro computador enviou vídeo em {}, que este cliente não exibe.", "video/VP8"),
              "O outro computador enviou vídeo em video/VP8, que este cliente não exibe.");
}

TEST(SessionRules, TheScreenLineNamesTheDisplayAmongSeveral) {
    // The index counts from zero but is shown from one, so index 0 of 2 reads "1 de 2". With a
    // count of 1 or 0 the position is left out, whatever the index.
    EXPECT_EQ(screen_status_text("Tela principal", 0, 2, 1920, 1080, "XShm"), "Tela principal (1 de 2) · 1920×1080 · XShm");
    EXPECT_EQ(screen_status_text("Tela principal", 0, 1, 1280, 720, "XShm"), "Tela principal · 1280×720 · XShm");
    EXPECT_EQ(screen_status_text("HDMI-1", 1, 0, 800, 600, "XGetImage"), "HDMI-1 · 800×600 · XGetImage");
}

}  // namespace
