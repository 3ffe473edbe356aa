/*
 * Checks the list of recent connections: what is accepted when reading, what is written, and how a
 * new connection is merged in. read_saved_sessions and write_saved_sessions work on a settings
 * value in memory, while remember_saved_session changes the list in the settings file. The merging
 * tests therefore store a list, call remember_saved_session and load the result. Order matters
 * throughout, as the latest connection goes to the front and the list holds six at most.
 */
#include "settings/saved_sessions.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "settings_test_env.hpp"

namespace corvane {
namespace {

using testing::SettingsTest;

constexpr const char* uuid_a = "0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f";
constexpr const char* uuid_b = "7d2f5e1a-3b4c-4d5e-9f60-718293a4b5c6";

// Milliseconds since the epoch, the unit of lastUsed, so that a test can set bounds around the
// time recorded.
std::uint64_t now_millis() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::vector<std::string> codes(const std::vector<SavedSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.code);
    return out;
}

void store(const std::vector<SavedSession>& sessions) {
    ASSERT_TRUE(update_settings([&](Settings& s) { write_saved_sessions(s, sessions); }));
}

// Each entry stands or falls alone: an eight-digit code, a negative or fractional lastUsed, a null
// name or an element that isn't an object drops that one entry. A null or absent deviceId is fine,
// and so are an absent name and lastUsed. Of the 15 elements seven are valid, and the limit of six
// counts those, not the raw elements: it cuts only 151515151.
TEST(SavedSessionsList, ReadingKeepsValidEntriesInOrder) {
    const Json list = Json::parse(R"([
        {"code":"111111111","deviceId":null,"name":"Um","lastUsed":5,"extra":[1]},
        {"code":"22222222","name":"oito dígitos"},
        {"code":"333333333","name":null},
        {"code":"444444444","lastUsed":-5},
        {"code":"555555555","lastUsed":1.5},
        {"code":"66666666a"},
        {"code":" 77777777"},
        {"code":"888888888","deviceId":"0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f","lastUsed":18446744073709551615},
        {"code":999999999},
        "texto",
        {"code":"000000000"},
        {"code":"121212121"},
        {"code":"131313131"},
        {"code":"141414141"},
        {"code":"151515151"}
    ])");
    const auto sessions = read_saved_sessions({{"savedSessions", list}});
    EXPECT_EQ(codes(sessions),
              (std::vector<std::string>{"111111111", "888888888", "000000000", "121212121", "131313131", "141414141"}));
    EXPECT_EQ(sessions[0], (SavedSession{"111111111", std::nullopt, "Um", 5}));
    // The largest 64-bit unsigned value must come through exactly; a detour through a double would
    // round it.
    EXPECT_EQ(sessions[1], (SavedSession{"888888888", uuid_a, "", 18446744073709551615ULL}));
    EXPECT_EQ(sessions[2], (SavedSession{"000000000", std::nullopt, "", 0}));

    EXPECT_TRUE(read_saved_sessions({}).empty());
    EXPECT_TRUE(read_saved_sessions({{"savedSessions", Json::object()}}).empty());
}

TEST(SavedSessionsList, WritingStoresSixWithAllMembers) {
    std::vector<SavedSession> sessions;
    // Makes the codes 111111111 to 777777777; the list is cut at its end, so the seventh is the
    // one that goes.
    for (int i = 1; i <= 7; ++i) sessions.push_back({std::string(9, static_cast<char>('0' + i)), std::nullopt, "n", 1});
    Settings settings;
    write_saved_sessions(settings, sessions);
    ASSERT_EQ(settings.at("savedSessions").size(), 6u);
    EXPECT_EQ(settings.at("savedSessions")[0],
              Json::parse(R"({"code":"111111111","deviceId":null,"lastUsed":1,"name":"n"})"));
    EXPECT_EQ(read_saved_sessions(settings).back().code, "666666666");
}

TEST_F(SettingsTest, RememberingAFirstConnection) {
    std::string long_name;
    // The 100 characters take 150 bytes. The name is cut after 80 characters, counted as
    // characters, so the cut can't fall inside the two bytes of a ç.
    for (int i = 0; i < 50; ++i) long_name += "çx";  // 100 characters
    const std::uint64_t before = now_millis();
    remember_saved_session("123456789", long_name, Uuid::parse(uuid_a));
    const auto sessions = read_saved_sessions(load_settings());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].code, "123456789");
    EXPECT_EQ(sessions[0].device_id, uuid_a);
    EXPECT_EQ(sessions[0].name, long_name.substr(0, 120));  // 40 × "çx": 80 characters, 120 bytes
    EXPECT_GE(sessions[0].last_used, before);
    EXPECT_LE(sessions[0].last_used, now_millis());
}

// An entry with the announced code or the announced device is taken out, and one merged entry goes
// to the front. A stored name with text wins over the announced one, while an announced UUID wins
// over a stored one: in the fourth case 444444444 keeps Primeiro but changes from uuid_b to
// uuid_a, and the separate entry for uuid_a disappears.
TEST_F(SettingsTest, RememberingMergesEntriesOfTheSameCodeOrDevice) {
    const struct {
        const char* label;
        std::vector<SavedSession> stored;
        std::string code;
        std::string name;
        std::optional<std::string> device;
        std::vector<SavedSession> expected;  // lastUsed of the first entry is checked apart
    } cases[] = {
        {"renamed device keeps the user's name",
         {{"111111111", std::nullopt, "A", 1}, {"222222222", uuid_a, "Meu PC", 2}},
         "222222222", "DESKTOP-XYZ", uuid_a,
         {{"222222222", uuid_a, "Meu PC", 0}, {"111111111", std::nullopt, "A", 1}}},
        {"an empty stored name takes the announced one",
         {{"222222222", std::nullopt, "", 2}},
         "222222222", "DESKTOP-XYZ", std::nullopt,
         {{"222222222", std::nullopt, "DESKTOP-XYZ", 0}}},
        {"same device under a new support ID",
         {{"111111111", std::nullopt, "A", 1}, {"222222222", uuid_a, "Meu PC", 2}},
         "333333333", "DESKTOP-XYZ", uuid_a,
         {{"333333333", uuid_a, "Meu PC", 0}, {"111111111", std::nullopt, "A", 1}}},
        {"a code match and a device match are both replaced; the earlier supplies name and device",
         {{"444444444", uuid_b, "Primeiro", 4}, {"111111111", std::nullopt, "A", 1}, {"222222222", uuid_a, "Segundo", 2}},
         "444444444", "DESKTOP-XYZ", uuid_a,
         {{"444444444", uuid_a, "Primeiro", 0}, {"111111111", std::nullopt, "A", 1}}},
        {"no announced UUID keeps the previous one",
         {{"222222222", uuid_b, "B", 2}},
         "222222222", "DESKTOP-XYZ", std::nullopt,
         {{"222222222", uuid_b, "B", 0}}},
        {"a seventh device pushes the oldest out",
         {{"111111111", std::nullopt, "1", 1}, {"222222222", std::nullopt, "2", 2}, {"333333333", std::nullopt, "3", 3},
          {"444444444", std::nullopt, "4", 4}, {"555555555", std::nullopt, "5", 5}, {"666666666", std::nullopt, "6", 6}},
         "777777777", "7", std::nullopt,
         {{"777777777", std::nullopt, "7", 0}, {"111111111", std::nullopt, "1", 1}, {"222222222", std::nullopt, "2", 2},
          {"333333333", std::nullopt, "3", 3}, {"444444444", std::nullopt, "4", 4}, {"555555555", std::nullopt, "5", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the whole list, so no case sees what the one before it left.
        store(c.stored);
        remember_saved_session(c.code, c.name, c.device ? Uuid::parse(*c.device) : std::nullopt);
        auto sessions = read_saved_sessions(load_settings());
        ASSERT_FALSE(sessions.empty());
        // The stored times are 6 at most, so anything above 1000 must be fresh from the clock. It
        // is then set to 0, since the exact value can't be known in advance.
        EXPECT_GT(sessions[0].last_used, 1000u);
        sessions[0].last_used = 0;
        EXPECT_EQ(sessions, c.expected);
    }
}

// One damaged element no longer costs the whole list at the next write.
TEST_F(SettingsTest, AMalformedEntryDoesNotWipeTheOthers) {
    write_file(R"({"savedSessions":[{"code":"111111111","name":"A","lastUsed":1},)"
               R"({"code":"222222222","lastUsed":-5},{"code":"333333333","name":"C","deviceId":null}]})");
    remember_saved_session("444444444", "D", std::nullopt);
    EXPECT_EQ(codes(read_saved_sessions(load_settings())),
              (std::vector<std::string>{"444444444", "111111111", "333333333"}));
    // The damaged element is dropped by the rewrite, not carried along in the file.
    EXPECT_EQ(read_file().find("222222222"), std::string::npos);
}

}  // namespace
}  // namespace corvane
