/*
 * Checks that the two portal tokens stand in the settings file only in protected form and can be
 * read back only with the key file kept elsewhere. store_tokens writes both through
 * update_settings; the tests then change the key file, the stored value or the file text and read
 * the tokens again. For each kind of damage tried here the readers answer with no value.
 */
#include "settings/portal_tokens.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "settings_test_env.hpp"

namespace corvane {
namespace {

using testing::SettingsTest;
namespace fs = std::filesystem;

constexpr const char* agent_token = "tok-agente-9f8e7d6c5b4a";
constexpr const char* manager_token = "sessao-gestor-0123456789";

void store_tokens() {
    ASSERT_TRUE(update_settings([](Settings& s) {
        ASSERT_TRUE(set_portal_agent_token(s, agent_token));
        ASSERT_TRUE(set_portal_manager_token(s, manager_token));
    }));
}

TEST_F(SettingsTest, TokensAreStoredProtectedUnderAPrivateKey) {
    store_tokens();
    const std::string text = read_file();
    EXPECT_EQ(text.find(agent_token), std::string::npos);
    EXPECT_EQ(text.find(manager_token), std::string::npos);
    const Settings settings = load_settings();
    EXPECT_TRUE(settings.at("portalAgentToken").at("protected").is_string());
    // The protected text is the sole member, so nothing else about the token is written beside it.
    EXPECT_EQ(settings.at("portalAgentToken").size(), 1u);
    EXPECT_EQ(portal_agent_token(settings), agent_token);
    EXPECT_EQ(portal_manager_token(settings), manager_token);

    struct stat info {};
    ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_EQ(::stat(key_file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The key lies outside the settings folder, so a copy of that folder doesn't carry the key
    // along.
    EXPECT_FALSE(key_file().string().starts_with(folder().string()));

    // The same token twice gives two different blobs.
    Settings again = settings;
    ASSERT_TRUE(set_portal_agent_token(again, agent_token));
    EXPECT_NE(again.at("portalAgentToken"), settings.at("portalAgentToken"));

    ASSERT_TRUE(set_portal_agent_token(again, std::nullopt));
    EXPECT_FALSE(again.contains("portalAgentToken"));
    EXPECT_FALSE(portal_agent_token(again));
}

TEST_F(SettingsTest, TokensAreUnreadableWithoutTheirKey) {
    store_tokens();
    const Settings settings = load_settings();

    // The settings value stays the same in memory through this test and only the key file changes,
    // so these refusals also show that the key isn't remembered from store_tokens.
    fs::rename(key_file(), key_file().string() + ".saved");
    EXPECT_FALSE(portal_agent_token(settings));
    EXPECT_FALSE(portal_manager_token(settings));
    // Nor does the key reached through a symbolic link.
    fs::create_symlink(key_file().string() + ".saved", key_file());
    EXPECT_FALSE(portal_agent_token(settings));
    // Removes the link and not the saved key it points to, which is needed again below.
    fs::remove(key_file());

    // Another user's key (or a fresh one) does not open them either.
    Settings other;
    ASSERT_TRUE(set_portal_agent_token(other, "outro"));
    EXPECT_EQ(portal_agent_token(other), "outro");
    EXPECT_FALSE(portal_agent_token(settings));

    fs::rename(key_file().string() + ".saved", key_file());
    EXPECT_EQ(portal_agent_token(settings), agent_token);
}

TEST_F(SettingsTest, DamagedOrForeignTokenValuesReadAsAbsent) {
    store_tokens();
    const Settings good = load_settings();
    const std::string blob_text = good.at("portalAgentToken").at("protected");
    auto blob = *base64_decode(blob_text);
    // One flipped bit in the middle is enough for the blob to be refused rather than read as some
    // other token.
    blob[blob.size() / 2] ^= 0x01;
    // In the second row, cutting four characters takes off the last base64 group. What remains is
    // still well-formed base64, so the refusal must come from the shortened content.
    const Json values[] = {
        Json::object({{"protected", base64_encode(blob)}}),
        Json::object({{"protected", blob_text.substr(0, blob_text.size() - 4)}}),
        Json::object({{"protected", "não é base64"}}),
        Json::object({{"protected", 5}}),
        Json::object({{"outro", blob_text}}),
        Json(12),
        Json(nullptr),
        Json::array({agent_token}),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump());
        Settings settings{{"portalAgentToken", value}};
        EXPECT_FALSE(portal_agent_token(settings));
    }
}

TEST_F(SettingsTest, ClearTextTokenOfAnOlderFileIsProtectedAtTheNextLoad) {
    write_file(R"({"deviceView":"list","portalAgentToken":"legado-123","portalManagerToken":{"protected":"x"}})");
    // Loading is enough to rewrite the file: the clear token is replaced on disk before any save
    // is called. The manager value, already an object, is carried over as it stands.
    const Settings settings = load_settings();
    EXPECT_EQ(portal_agent_token(settings), "legado-123");
    EXPECT_TRUE(settings.at("portalAgentToken").is_object());
    const std::string text = read_file();
    EXPECT_EQ(text.find("legado-123"), std::string::npos);
    EXPECT_EQ(portal_agent_token(load_settings()), "legado-123");
    EXPECT_NE(text.find(R"("portalManagerToken":{"protected":"x"})"), std::string::npos) << "left as it was";
    EXPECT_NE(text.find(R"("deviceView":"list")"), std::string::npos);

    // A clear token handed to a save is written protected as well.
    ASSERT_TRUE(save_settings(Settings{{"portalManagerToken", "claro-456"}}));
    EXPECT_EQ(read_file().find("claro-456"), std::string::npos);
    EXPECT_EQ(portal_manager_token(load_settings()), "claro-456");
}

}  // namespace
}  // namespace corvane
