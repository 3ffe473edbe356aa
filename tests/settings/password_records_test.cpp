/*
 * Fixes how passwords are hashed, measured and kept in the settings, with one precomputed scrypt
 * result as the anchor. The first tests work on hash_password, make_password_record and
 * password_matches alone; later ones put the same known salt and hash into settings values and
 * read them back as unattended or exit records. The last test goes through the settings file,
 * since verify_unattended_password takes only the password and finds the record itself.
 */
#include "settings/password_records.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "settings_test_env.hpp"

namespace corvane {
namespace {

using testing::SettingsTest;

// scrypt(N 16384, r 8, p 1, 64 bytes) of "senha-do-gestor-123" salted with the 24 bytes of the text
// below (which encodes "sal-de-teste-16b"), computed once with an independent scrypt implementation.
constexpr const char* known_salt = "c2FsLWRlLXRlc3RlLTE2Yg==";
constexpr const char* known_password = "senha-do-gestor-123";
constexpr const char* known_hash =
    "N/XGrtZJW9JQkuxZC5kU/ADwTLgCdZYdqSAQ3YRsBzgvHocgdNhoLVXXA6XrtS+FOGGsDxyz2w0hs6hCSGg3qw==";
// The same password hashed with the 16 decoded salt bytes instead: must not be what is stored.
constexpr const char* decoded_salt_hash =
    "8IRxznbWe9cJGERx8rTbiq2wyVoKFD0vLnZEJAIUcEHOagjXe0uMkEXnlli499VHefUpU819srsxBRq0c10KDg==";

// Takes Json instead of bool and string so that a row can put a value of the wrong type in a
// member, such as text for enabled or the number 16 for salt.
Json unattended_json(Json enabled, Json salt, Json hash) {
    return Json::object({{"changedAt", "2024-01-02T03:04:05.000Z"}, {"enabled", enabled}, {"salt", salt}, {"hash", hash}});
}

// Stored hashes can be checked only while the scrypt parameters and the treatment of the salt stay
// the same, so a change in either shows up here as a mismatch with the known answer.
TEST(PasswordHash, MatchesTheKnownAnswerAndSaltsWithTheSaltText) {
    const auto hash = hash_password(known_password, known_salt);
    ASSERT_TRUE(hash);
    EXPECT_EQ(base64_encode(*hash), known_hash);
    EXPECT_NE(base64_encode(*hash), decoded_salt_hash);

    EXPECT_TRUE(password_matches(known_salt, known_hash, known_password));
    EXPECT_FALSE(password_matches(known_salt, known_hash, "senha-do-gestor-123 "));
    EXPECT_FALSE(password_matches(known_salt, decoded_salt_hash, known_password));
    // 64 bytes take 88 base64 characters, the last two being padding; the first 86 hold all the
    // data, yet the unpadded text is refused.
    EXPECT_FALSE(password_matches(known_salt, std::string(known_hash).substr(0, 86), known_password));
}

TEST(PasswordHash, NewRecordsHaveFreshSaltsAndVerify) {
    const auto first = make_password_record("ção!");
    const auto second = make_password_record("ção!");
    ASSERT_TRUE(first && second);
    // 16 salt bytes fill five groups of three and leave one over, which gives 6 × 4 = 24
    // characters ending in two padding signs. The 64 hash bytes give 22 × 4 = 88 in the same way.
    EXPECT_EQ(first->salt.size(), 24u);
    EXPECT_TRUE(first->salt.ends_with("=="));
    EXPECT_EQ(first->hash.size(), 88u);
    EXPECT_NE(first->salt, second->salt);
    EXPECT_NE(first->hash, second->hash);
    EXPECT_TRUE(password_matches(first->salt, first->hash, "ção!"));
    EXPECT_TRUE(password_matches(second->salt, second->hash, "ção!"));
    EXPECT_FALSE(password_matches(first->salt, first->hash, "cao!"));
}

TEST(PasswordLimits, CountCharactersNotBytes) {
    const auto repeat = [](const char* piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += piece;
        return text;
    };
    EXPECT_FALSE(close_password_length_ok("abc"));
    EXPECT_TRUE(close_password_length_ok("abcd"));
    EXPECT_FALSE(close_password_length_ok("ção"));  // three characters, five bytes
    // 5000 characters pass: the close password isn't capped at 128 as the unattended one is.
    EXPECT_TRUE(close_password_length_ok(repeat("x", 5000)));

    // 11 × ç is 22 bytes, so a byte count would pass the minimum of 12; 128 × ç is 256 bytes, so a
    // byte count would break the maximum of 128.
    EXPECT_FALSE(unattended_password_length_ok(repeat("ç", 11)));
    EXPECT_TRUE(unattended_password_length_ok(repeat("ç", 12)));
    EXPECT_TRUE(unattended_password_length_ok(repeat("ç", 128)));
    EXPECT_FALSE(unattended_password_length_ok(repeat("a", 129)));
}

TEST_F(SettingsTest, UnattendedRecordCountsOnlyWhenWellFormed) {
    const std::string hash63 = base64_encode(std::string(63, 'h'));
    // 65 bytes also encode to 88 characters, just as 64 do, so the length of the text alone can't
    // tell this hash from a good one; the decoded size has to be checked.
    const std::string hash65 = base64_encode(std::string(65, 'h'));
    const std::string unpadded = std::string(known_hash).substr(0, 86);
    const struct {
        const char* label;
        Json record;
        bool counts;
    } cases[] = {
        {"well formed", unattended_json(true, known_salt, known_hash), true},
        {"enabled false", unattended_json(false, known_salt, known_hash), false},
        {"enabled as text", unattended_json("true", known_salt, known_hash), false},
        {"enabled missing", Json::object({{"salt", known_salt}, {"hash", known_hash}}), false},
        {"empty salt", unattended_json(true, "", known_hash), false},
        {"salt not text", unattended_json(true, 16, known_hash), false},
        {"hash of 63 bytes", unattended_json(true, known_salt, hash63), false},
        {"hash of 65 bytes", unattended_json(true, known_salt, hash65), false},
        {"hash without padding", unattended_json(true, known_salt, unpadded), false},
        {"not an object", Json("ligado"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Settings settings{{"unattended", c.record}};
        const auto record = unattended_password_record(settings);
        EXPECT_EQ(record.has_value(), c.counts);
        if (record) {
            EXPECT_EQ(record->salt, known_salt);
        }
    }
}

// The time is cut to the whole second and the milliseconds are written as 000: 23:59:59.999 on 29
// February stays on that day, where rounding would move it to 1 March. Times before 1970 become
// the epoch, including one only half a second before it.
TEST(UnattendedRecord, ChangedAtIsTheUtcSecondOrTheEpochBefore1970) {
    using namespace std::chrono;
    const struct {
        system_clock::time_point at;
        const char* text;
    } cases[] = {
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.000Z"},
        {sys_days{2000y / March / 1} + 1h + 2min + 3s, "2000-03-01T01:02:03.000Z"},
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
        {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1970-01-01T00:00:00.000Z"},
        {sys_days{1900y / January / 1}, "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        Settings settings;
        set_unattended_record(settings, {known_salt, known_hash}, c.at);
        EXPECT_EQ(settings.at("unattended").at("changedAt"), c.text);
    }
}

TEST_F(SettingsTest, ExitPasswordRecordRules) {
    EXPECT_FALSE(close_needs_password({}));
    EXPECT_FALSE(close_needs_password({{"exitPassword", Json::object({{"salt", known_salt}, {"hash", ""}})}}));
    EXPECT_FALSE(close_needs_password({{"exitPassword", Json::object({{"salt", known_salt}, {"hash", 1}})}}));
    // A hash alone is enough to demand a password, even though exit_password_record then yields
    // nothing to check it against. A lost salt thus doesn't lift the demand.
    const Settings no_salt{{"exitPassword", Json::object({{"hash", known_hash}})}};
    EXPECT_TRUE(close_needs_password(no_salt));
    EXPECT_FALSE(exit_password_record(no_salt));

    Settings settings;
    set_exit_password(settings, {known_salt, known_hash});
    EXPECT_TRUE(close_needs_password(settings));
    const auto record = exit_password_record(settings);
    ASSERT_TRUE(record);
    EXPECT_TRUE(password_matches(record->salt, record->hash, known_password));
    remove_exit_password(settings);
    EXPECT_FALSE(close_needs_password(settings));
}

TEST_F(SettingsTest, VerifyUnattendedPassword) {
    EXPECT_FALSE(verify_unattended_password(known_password)) << "no settings file";
    write_file("{\"unattended\":");
    EXPECT_FALSE(verify_unattended_password(known_password)) << "unreadable settings";

    // A record of a 128-character password: accepted at 128, refused at 129 even when right.
    const std::string long_password(128, 'p');
    const auto hash = hash_password(long_password + "q", known_salt);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(update_settings([&](Settings& s) {
        set_unattended_record(s, {known_salt, known_hash}, std::chrono::system_clock::now());
    }));
    EXPECT_TRUE(verify_unattended_password(known_password));
    EXPECT_FALSE(verify_unattended_password("senha-do-gestor-124"));
    EXPECT_FALSE(verify_unattended_password(""));

    const auto long_record = make_password_record(long_password);
    ASSERT_TRUE(long_record);
    ASSERT_TRUE(update_settings([&](Settings& s) {
        set_unattended_record(s, *long_record, std::chrono::system_clock::now());
    }));
    EXPECT_TRUE(verify_unattended_password(long_password));
    Settings with_129 = load_settings();
    set_unattended_record(with_129, {known_salt, base64_encode(*hash)}, std::chrono::system_clock::now());
    ASSERT_TRUE(save_settings(with_129));
    // The control for the next line: the record does match the 129 characters, so the refusal
    // comes from the length limit and not from a wrong hash.
    EXPECT_TRUE(password_matches(known_salt, base64_encode(*hash), long_password + "q"));
    EXPECT_FALSE(verify_unattended_password(long_password + "q"));

    ASSERT_TRUE(update_settings([](Settings& s) { remove_unattended_record(s); }));
    EXPECT_FALSE(verify_unattended_password(long_password));
}

}  // namespace
}  // namespace corvane
