/*
 * Checks how a helper's output becomes JSON or null, and how helper programs are run, timed and
 * killed. The running tests start real processes through sh, and the last one follows a leftover
 * process through /proc to see that it ended.
 */
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/helper_program.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> shell(const std::string& script) { return {"sh", "-c", script}; }

// A process that has ended: gone, or a zombie waiting for its new parent.
bool process_ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The program name in parentheses may itself contain spaces or parentheses, so the last one is
    // searched. In "123 (sleep) Z 1" it is at index 10 and the state letter at 12.
    const auto closing = line.rfind(')');
    return closing != std::string::npos && line.size() > closing + 2 && line[closing + 2] == 'Z';
}

// Polls because a killed process disappears a little after the signal, at a moment the test
// doesn't control.
bool process_ends(const std::string& pid) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(HelperProgram, OutputRules) {
    // The two strings sit on either side of the nesting limit: 128 levels are parsed, 129 give
    // null.
    std::string deep_128 = std::string(128, '[') + std::string(128, ']');
    std::string deep_129 = std::string(129, '[') + std::string(129, ']');
    // Byte order marks and whitespace around the value, Unicode spaces included, are dropped, but
    // any other text after it voids the whole output. Invalid bytes and a lone surrogate do the
    // same, and of two equal keys the last wins. Rejected output and a literal null both come out
    // as null.
    const struct {
        std::string output;
        Json expected;
    } cases[] = {
        {R"({"b":1,"a":[true,null]})", Json{{"a", {true, nullptr}}, {"b", 1}}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", Json{{"a", 1}}},
        {" \r\n\t{\"a\":1}\n\n", Json{{"a", 1}}},
        {"\xC2\xA0\"texto\"\xE2\x80\x83", "texto"},
        {"42", 42},
        {"null", nullptr},
        {"{\"a\":1} fim", nullptr},
        {"{\"a\":1}{}", nullptr},
        {"{\"a\":\"\xff\"}", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"{\"a\":\"\\ud800\"}", nullptr},
        {"{\"a\":1,\"a\":2}", Json{{"a", 2}}},
        {deep_129, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(helper_output_json(c.output), c.expected) << c.output;
    EXPECT_TRUE(helper_output_json(deep_128).is_array());
}

TEST(HelperProgram, OutputPrintedBeforeAFailingExitIsUsed) {
    EXPECT_EQ(run_json_helper(shell("echo '{\"a\":1}'; exit 3")), Json({{"a", 1}}));
    EXPECT_EQ(run_helper_program(shell("printf 'sem fim de linha'; exit 1")), "sem fim de linha");
}

TEST(HelperProgram, ProgramThatCannotStartGivesNothing) {
    EXPECT_EQ(run_helper_program({"corvane-programa-que-nao-existe"}), std::nullopt);
    EXPECT_EQ(run_helper_program({}), std::nullopt);
    EXPECT_TRUE(run_json_helper({"corvane-programa-que-nao-existe"}).is_null());
}

TEST(HelperProgram, LargeOutputIsReadWhileTheProgramRuns) {
    // Far beyond a pipe's buffer: a program writing it would stall until the limit if nobody read.
    const auto output = run_helper_program(shell("printf '\"'; head -c 3000000 /dev/zero | tr '\\0' 'a'; printf '\"'"), 60s);
    ASSERT_TRUE(output);
    // 3,000,000 letters and the two quotes around them.
    EXPECT_EQ(output->size(), 3000002u);
    const Json parsed = helper_output_json(*output);
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get_ref<const std::string&>(), std::string(3000000, 'a'));
}

TEST(HelperProgram, ProgramStillRunningAtTheLimitIsKilledWithWhatItStarted) {
    const auto limit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_helper_program({"sleep", "30"}, limit), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    // Guards against a kill before the limit; the next check guards against waiting for the full
    // 30 seconds.
    EXPECT_GE(took, limit);
    EXPECT_LT(took, 20s);  // ended long before the program would have
    RecordProperty("kill_after_limit_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took - limit).count()));

    // The program ends but something it started keeps the output open: that one is killed too.
    corvane::testing::TempDir folder;
    const auto pid_file = folder.path() / "pid";
    const auto again = std::chrono::steady_clock::now();
    // The background sleep inherits standard output, so the pipe stays open after sh has ended.
    // The result is none although "{}" was printed, because the end of the output never came
    // within the limit.
    EXPECT_EQ(run_helper_program(shell("sleep 300 & echo $! > '" + pid_file.string() + "'; echo '{}'"), limit),
              std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 20s);
    std::string started;
    std::ifstream(pid_file) >> started;
    ASSERT_FALSE(started.empty());
    EXPECT_TRUE(process_ends(started)) << "sleep " << started << " still runs";
}

}  // namespace
