/*
 * Checks how a device gets its UUID and keeps it between starts. One test derives a UUID from a
 * machine identifier file; the others load settings, pass them to ensure_device_id with a
 * replaceable source, and compare the result with what is on disk. A usable stored UUID wins, and
 * otherwise one is taken from the machine or newly made, then saved under a key that depends on
 * the edition. The settings tests share one settings file within a test, so each case has to set
 * or remove it before loading.
 */
#include "settings/device_id.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "settings_test_env.hpp"

namespace corvane {
namespace {

using testing::SettingsTest;

// The same UUID that the derivation test expects for its sample identifier.
const Uuid machine_uuid = *Uuid::parse("f3af82dc-66ba-4134-ab19-727aaf2689fb");

DeviceIdSource source_with_machine(bool quick, bool outside_install) {
    DeviceIdSource source;
    source.quick_edition = quick;
    source.running_outside_install = outside_install;
    // Replaces the lookup with a fixed answer, so results do not depend on the host running the
    // tests.
    source.machine_uuid = [] { return std::optional<Uuid>(machine_uuid); };
    return source;
}

// The second case differs from the first only in letter case and surrounding whitespace, so both
// must give one UUID. Fifteen characters, or nothing but spaces, give none.
TEST(MachineDeviceUuid, DerivedFromTheTrimmedLowerCaseIdentifier) {
    testing::TempDir dir;
    const struct {
        std::string content;
        std::optional<std::string> uuid;
    } cases[] = {
        {"0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f", "f3af82dc-66ba-4134-ab19-727aaf2689fb"},
        {" 0F5C3A2E-1B7D-4C9A-8E6F-2D4B5A6C7E8F \n", "f3af82dc-66ba-4134-ab19-727aaf2689fb"},
        {"0123456789abcde\n", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before it is read; truncation removes the previous case's text.
        std::ofstream(dir.path() / "machine-id", std::ios::binary | std::ios::trunc) << c.content;
        const auto uuid = machine_device_uuid(dir.path() / "machine-id");
        EXPECT_EQ(uuid ? std::optional(uuid->to_string()) : std::nullopt, c.uuid);
    }
    EXPECT_FALSE(machine_device_uuid(dir.path() / "missing"));
}

TEST_F(SettingsTest, StoredDeviceIdInAnyStandardFormIsKeptUnchanged) {
    for (const char* text : {"0F5C3A2E-1B7D-4C9A-8E6F-2D4B5A6C7E8F", "{0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f}",
                             "urn:uuid:0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f", "0f5c3a2e1b7d4c9a8e6f2d4b5a6c7e8f"}) {
        SCOPED_TRACE(text);
        const std::string stored = std::string(R"({"deviceId":")") + text + "\"}";
        write_file(stored);
        Settings settings = load_settings();
        // The source would offer the machine UUID, so getting the stored one back in lower-case
        // hyphenated form proves the stored text was understood.
        EXPECT_EQ(ensure_device_id(settings, source_with_machine(false, true)).to_string(),
                  "0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f");
        // The file must match byte for byte: normalising applies to the returned value, not to the
        // stored text.
        EXPECT_EQ(read_file(), stored);
    }
}

TEST_F(SettingsTest, MissingOrInvalidDeviceIdIsCreatedAndSaved) {
    const struct {
        const char* label;
        const char* file;  // nullptr: no settings.json
        bool quick;
        bool outside_install;
        // True only for the normal edition running outside its install. The quick case also has a
        // valid `deviceId` in its file, which must not be used.
        bool machine_derived;
    } cases[] = {
        {"first start from anywhere", nullptr, false, true, true},
        {"installed copy", nullptr, false, false, false},
        {"quick edition", R"({"deviceId":"0f5c3a2e-1b7d-4c9a-8e6f-2d4b5a6c7e8f"})", true, true, false},
        {"stored as a number", R"({"deviceId":12,"other":true})", false, true, true},
        {"stored empty", R"({"deviceId":""})", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(file());
        if (c.file) write_file(c.file);
        Settings settings = load_settings();
        const Uuid uuid = ensure_device_id(settings, source_with_machine(c.quick, c.outside_install));
        EXPECT_EQ(uuid == machine_uuid, c.machine_derived);
        if (!c.machine_derived) {
            // The high half of byte 6 is the UUID version, and 4 marks a random one.
            EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        }

        const std::string key = c.quick ? "quickDeviceId" : "deviceId";
        const Settings saved = load_settings();
        EXPECT_EQ(saved.at(key), uuid.to_string());
        EXPECT_EQ(settings, saved);
        Settings again = load_settings();
        // For a random UUID, a second call on reloaded settings can match only if the saved value
        // was read back.
        EXPECT_EQ(ensure_device_id(again, source_with_machine(c.quick, c.outside_install)), uuid);
    }
}

// The other edition (or another thread) stored its UUID after this copy was loaded: the save made
// for the new UUID must not drop it, and a UUID stored meanwhile under the same key is adopted.
TEST_F(SettingsTest, DeviceIdCreationKeepsWhatOthersStoredMeanwhile) {
    Settings stale = load_settings();
    ASSERT_TRUE(update_settings([](Settings& s) { s["quickDeviceId"] = "7d2f5e1a-3b4c-4d5e-9f60-718293a4b5c6"; }));
    const Uuid normal = ensure_device_id(stale, source_with_machine(false, true));
    // The caller's own copy is brought up to date too, not just the file.
    EXPECT_EQ(stale.at("quickDeviceId"), "7d2f5e1a-3b4c-4d5e-9f60-718293a4b5c6");
    const Settings saved = load_settings();
    EXPECT_EQ(saved.at("quickDeviceId"), "7d2f5e1a-3b4c-4d5e-9f60-718293a4b5c6");
    EXPECT_EQ(saved.at("deviceId"), normal.to_string());

    // Empty settings stand for a copy loaded before the quick UUID was stored; the call must
    // return the one on disk instead of making another.
    Settings stale_quick;
    EXPECT_EQ(ensure_device_id(stale_quick, source_with_machine(true, true)).to_string(),
              "7d2f5e1a-3b4c-4d5e-9f60-718293a4b5c6");
}

}  // namespace
}  // namespace corvane
