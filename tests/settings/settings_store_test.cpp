/*
 * Checks the settings file itself: which bytes count as readable, the exact text a save writes,
 * and what becomes of a file that can't be read. For a missing or bad file load_settings answers
 * with empty settings and leaves the disk alone; it is the next save that moves a bad file aside
 * under a name of its own. update_settings joins load, edit and save into one step under a lock,
 * which the test with two processes puts to use. A save that fails reports a text saying which
 * stage went wrong.
 */
#include "settings/settings_store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/device_id.hpp"
#include "settings/password_records.hpp"
#include "settings/portal_tokens.hpp"
#include "settings/saved_sessions.hpp"
#include "settings_test_env.hpp"
#include "support/lonely_fifo.hpp"

namespace corvane {
namespace {

using testing::SettingsTest;
namespace fs = std::filesystem;

// The order of a directory listing is unspecified, so callers pick copies[0] only after checking
// that there is exactly one.
std::vector<fs::path> bad_copies(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.json.bad-")) found.push_back(entry.path());
    }
    return found;
}

TEST_F(SettingsTest, FilesThatDoNotHoldAnObjectLoadAsEmptyAndStayUntouched) {
    // 126 arrays inside the outer object make 127 levels, the deepest nesting that still loads;
    // one more array makes 128 and the whole file is refused.
    const std::string nested_127 = std::string(126, '[') + std::string(126, ']');
    const std::string nested_128 = std::string(127, '[') + std::string(127, ']');
    const struct {
        const char* label;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"array", "[1,2]", false},
        {"string", "\"texto\"", false},
        {"number", "42", false},
        {"trailing data", "{\"a\":1} x", false},
        {"trailing white space", "{\"a\":1} \t\r\n", true},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", false},
        {"invalid UTF-8", "{\"a\":\"\xC3\"}", false},
        {"empty", "", false},
        {"127 levels", "{\"a\":" + nested_127 + "}", true},
        {"128 levels", "{\"a\":" + nested_128 + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(c.bytes);
        const Settings settings = load_settings();
        EXPECT_EQ(settings.empty(), !c.loads);
        EXPECT_EQ(read_file(), c.bytes);
    }
    fs::remove(file());
    EXPECT_TRUE(load_settings().empty());
}

TEST_F(SettingsTest, SavesOneCompactLineWithKeysInByteOrderAtEveryLevel) {
    write_file("{ \"zeta\": 3,\n  \"alpha\": {\"b\": 1.0, \"a\": [true, null, \"ação ✓\"]} }\n");
    Settings settings = load_settings();
    settings["deviceId"] = "0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f";
    // Byte order puts capitals first: Z is 0x5A and a is 0x61, so Zulu comes before alpha in the
    // saved text.
    settings["Zulu"] = -7;
    settings["big"] = 18446744073709551615ULL;
    // If the save didn't truncate this leftover file, its tail would show up after the new text in
    // settings.json.
    std::ofstream(folder() / "settings.json.tmp") << std::string(4096, 'x');  // stale and longer
    ASSERT_TRUE(save_settings(settings));
    EXPECT_EQ(read_file(),
              "{\"Zulu\":-7,\"alpha\":{\"a\":[true,null,\"ação ✓\"],\"b\":1.0},\"big\":18446744073709551615,"
              "\"deviceId\":\"0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f\",\"zeta\":3}");
    EXPECT_FALSE(fs::exists(folder() / "settings.json.tmp"));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The file planted by write_file got the default mode; after the save only the owner has
    // access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, LaterOfTwoEqualKeysWinsAndUnknownMembersSurvive) {
    // A double ends near 1.8e308, so 1e400 can't be held; that one number makes the whole file
    // unreadable instead of turning into infinity or null.
    write_file(R"({"deviceView":"list","mystery":{"x":[1,2.5,{"y":null}]},"deviceView":"cards","n":1e400})");
    EXPECT_TRUE(load_settings().empty()) << "1e400 is out of range";

    write_file(R"({"deviceView":"list","mystery":{"x":[1,2.5,{"y":null}]},"deviceView":"cards","other":-0.5})");
    Settings settings = load_settings();
    EXPECT_EQ(settings.at("deviceView"), "cards");
    settings["startOnLogin"] = true;
    ASSERT_TRUE(save_settings(settings));
    const Settings reloaded = load_settings();
    EXPECT_EQ(reloaded.at("mystery"), Json::parse(R"({"x":[1,2.5,{"y":null}]})"));
    EXPECT_EQ(reloaded.at("other"), -0.5);
    EXPECT_TRUE(reloaded.at("other").is_number_float());
    EXPECT_EQ(reloaded, settings);
}

TEST_F(SettingsTest, EveryKeyRoundTrips) {
    const auto record = make_password_record("senha-de-fechar");
    ASSERT_TRUE(record);
    const SavedSession session{"123456789", "0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f", "Notebook da Ana", 1700000000123};
    // 1700000000 seconds after the epoch is 2023-11-14T22:13:20Z, the text expected below.
    const auto changed_at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

    ASSERT_TRUE(update_settings([&](Settings& s) {
        s["deviceId"] = "0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f";
        s["quickDeviceId"] = "7d2f5e1a-3b4c-4d5e-9f60-718293a4b5c6";
        s["deviceView"] = "list";
        s["receiveOnly"] = false;
        s["startOnLogin"] = true;
        write_saved_sessions(s, std::vector{session});
        set_exit_password(s, *record);
        set_unattended_record(s, *record, changed_at);
        ASSERT_TRUE(set_portal_agent_token(s, "agente-ção"));
        ASSERT_TRUE(set_portal_manager_token(s, ""));
    }));

    const Settings loaded = load_settings();
    EXPECT_EQ(loaded.size(), 10u);
    EXPECT_EQ(loaded.at("deviceId"), "0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f");
    EXPECT_EQ(loaded.at("quickDeviceId"), "7d2f5e1a-3b4c-4d5e-9f60-718293a4b5c6");
    EXPECT_EQ(loaded.at("deviceView"), "list");
    EXPECT_EQ(loaded.at("receiveOnly"), false);
    EXPECT_EQ(loaded.at("startOnLogin"), true);
    EXPECT_EQ(read_saved_sessions(loaded), std::vector{session});
    const auto exit_record = exit_password_record(loaded);
    ASSERT_TRUE(exit_record);
    EXPECT_EQ(exit_record->salt, record->salt);
    EXPECT_EQ(exit_record->hash, record->hash);
    EXPECT_TRUE(close_needs_password(loaded));
    const auto unattended = unattended_password_record(loaded);
    ASSERT_TRUE(unattended);
    EXPECT_EQ(unattended->salt, record->salt);
    EXPECT_EQ(loaded.at("unattended").at("changedAt"), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(portal_agent_token(loaded), "agente-ção");
    EXPECT_EQ(portal_manager_token(loaded), "");

    // The checks above go through the program's own readers and would still pass if reader and
    // writer changed together; the raw text pins the member names and their order on disk.
    const std::string text = read_file();
    EXPECT_NE(text.find(R"("exitPassword":{"hash":")"), std::string::npos);
    EXPECT_NE(text.find(R"("unattended":{"changedAt":"2023-11-14T22:13:20.000Z","enabled":true,"hash":")"),
              std::string::npos);
    EXPECT_NE(text.find(R"("savedSessions":[{"code":"123456789","deviceId":"0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f",)"
                        R"("lastUsed":1700000000123,"name":"Notebook da Ana"}])"),
              std::string::npos);
}

TEST_F(SettingsTest, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
    const std::string damaged = "{\"portalAgentToken\":{\"protected\":\"abc\"},\"savedSess";
    write_file(damaged);
    Settings settings = load_settings();
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(read_file(), damaged) << "loading alone leaves the file alone";

    settings["deviceView"] = "list";
    ASSERT_TRUE(save_settings(settings));
    EXPECT_EQ(read_file(), R"({"deviceView":"list"})");
    auto copies = bad_copies(folder());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), damaged);

    // A readable file is simply replaced; a second damaged one gets a name of its own.
    ASSERT_TRUE(save_settings(settings));
    EXPECT_EQ(bad_copies(folder()).size(), 1u);
    // Valid JSON but not an object, so it counts as damaged too: the edit starts from empty
    // settings and the file is moved aside.
    write_file("[]");
    ASSERT_TRUE(update_settings([](Settings& s) { EXPECT_TRUE(s.empty()); }));
    EXPECT_EQ(bad_copies(folder()).size(), 2u);
}

TEST_F(SettingsTest, ASettingsFileThatIsNotARegularFileIsABadFile) {
    fs::create_directories(folder());
    const testing::LonelyFifo fifo(file());
    Settings loaded{{"a", 1}};
    // Opening a FIFO for reading normally blocks until a writer appears, so the load has to deal
    // with the file type without waiting for one.
    ASSERT_TRUE(fifo.returns_within([&] { loaded = load_settings(); })) << "the load waits for a writer";
    EXPECT_TRUE(loaded.empty());

    std::optional<Result<Settings, std::string>> updated;
    ASSERT_TRUE(fifo.returns_within([&] { updated = update_settings([](Settings& s) { s["deviceView"] = "list"; }); }));
    ASSERT_TRUE(*updated) << updated->error();
    EXPECT_EQ(read_file(), R"({"deviceView":"list"})");
    auto copies = bad_copies(folder());
    ASSERT_EQ(copies.size(), 1u);
    // The FIFO itself was moved aside; its contents weren't copied to a regular file.
    EXPECT_TRUE(fs::is_fifo(copies[0]));
}

TEST_F(SettingsTest, SaveFailuresReportTheirText) {
    // The settings folder's parent is a regular file: the folder cannot be created.
    {
        testing::TempDir other;
        std::ofstream(other.path() / "plain") << "x";
        // Overrides the fixture's APPDATA for this block only. The old value comes back at the
        // closing brace, which the second half needs because folder() must again be where the
        // program saves.
        testing::ScopedEnv appdata("APPDATA", other.path() / "plain");
        const auto saved = save_settings(Settings{{"a", 1}});
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().starts_with("Não foi possível criar a pasta de configurações: ")) << saved.error();

        DeviceIdSource source;
        // With no machine UUID on offer and nothing stored, each call has to make up an
        // identifier; two different ones show that the first wasn't saved. The failed save doesn't
        // stop ensure_device_id from returning one.
        source.machine_uuid = [] { return std::optional<Uuid>(); };
        Settings empty;
        const Uuid first = ensure_device_id(empty, source);
        Settings again;
        EXPECT_NE(ensure_device_id(again, source), first) << "nothing was stored";
    }
    // settings.json.tmp cannot be created because a folder of that name is in the way.
    fs::create_directories(folder() / "settings.json.tmp" / "x");
    const auto saved = save_settings(Settings{{"a", 1}});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Não foi possível salvar as configurações: ")) << saved.error();
    EXPECT_FALSE(fs::exists(file()));
}

// Two processes editing the same file in a loop, each counting in its own member: with the lock
// no increment is lost, and a reader never finds the file unreadable.
TEST_F(SettingsTest, TwoProcessesSavingInALoopLoseNothing) {
    constexpr int rounds = 100;
    // Creates the file and the shared array before the children start, so that the first read
    // finds a file and push_back finds an array.
    ASSERT_TRUE(save_settings(Settings{{"shared", Json::array()}}));
    std::vector<pid_t> children;
    for (const char* member : {"first", "second"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: falling through would let it fork again and later
        // run the fixture's destructors on a folder the parent still uses.
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < rounds && ok; ++i) {
                ok = static_cast<bool>(update_settings([&](Settings& s) {
                    s[member] = s.contains(member) ? s[member].get<int>() + 1 : 1;
                    s["shared"].push_back(member);
                }));
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }

    int unreadable = 0;
    int reads = 0;
    std::vector<int> statuses;
    // The parent reads without the lock until both children are reaped; WNOHANG makes waitpid
    // return 0 at once while they still run. A file rewritten in place could be caught
    // half-written here.
    while (statuses.size() < children.size()) {
        ++reads;
        if (!parse_json_object(read_file()).ok()) ++unreadable;
        int status = 0;
        if (::waitpid(-1, &status, WNOHANG) > 0) statuses.push_back(status);
    }
    for (const int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(unreadable, 0) << "of " << reads << " reads";
    const Settings settings = load_settings();
    EXPECT_EQ(settings.at("first"), rounds);
    EXPECT_EQ(settings.at("second"), rounds);
    // 100 rounds from each child give 200 elements; a save based on an outdated load would drop an
    // element or an increment.
    EXPECT_EQ(settings.at("shared").size(), 2u * rounds);
    // A save that had met an unreadable file would have moved it aside, so no copy may be left.
    EXPECT_TRUE(bad_copies(folder()).empty());
}

}  // namespace
}  // namespace corvane
