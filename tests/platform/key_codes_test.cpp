/*
 * Checks the table that links key names to keyboard positions, a position being a scan code plus
 * an extended flag, and the second step from positions to Linux input-event codes. The table is
 * walked entry by entry for uniqueness and for the way there and back, and fixed cases then pin
 * single values and the inputs that must be refused.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/key_codes.hpp"
#include "platform/linux/evdev_key_codes.hpp"

namespace corvane {
namespace {

// A repeated name or position would make one direction of the lookup ambiguous; insert reports it
// by returning false in second.
TEST(KeyCodeTable, NamesAndPositionsAreUniqueAndMapBothWays) {
    std::set<std::string_view> names;
    std::set<KeyScanCode> keys;
    for (const auto& entry : KEY_CODE_TABLE) {
        EXPECT_FALSE(entry.name.empty());
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_TRUE(keys.insert(entry.key).second) << entry.name;

        auto key = code_to_scan_code(entry.name);
        ASSERT_TRUE(key) << entry.name;
        EXPECT_EQ(*key, entry.key) << entry.name;
        auto name = scan_code_to_code(entry.key.scan, entry.key.extended);
        ASSERT_TRUE(name) << entry.name;
        EXPECT_EQ(*name, entry.name);
    }
    // Has to change with the table, so that a key added or lost by accident is noticed.
    EXPECT_EQ(names.size(), 107u);
}

TEST(KeyCodeTable, ScanCodeToName) {
    struct Case {
        std::uint16_t scan;
        bool extended;
        std::optional<std::string_view> name;
    };
    // The flag alone separates Enter from NumpadEnter and Pause from NumLock. The last case,
    // 0x11E, must not be cut to its low byte, which would make it KeyA.
    const Case cases[] = {
        {0x1C, false, "Enter"},  {0x1C, true, "NumpadEnter"}, {0x45, false, "Pause"}, {0x45, true, "NumLock"},
        {0x57, false, "F11"},    {0x5B, true, "MetaLeft"},    {0x73, false, "IntlRo"}, {0x7E, false, "NumpadComma"},
        {0x5B, false, std::nullopt}, {0x00, false, std::nullopt}, {0x54, false, std::nullopt},
        {0x55, false, std::nullopt}, {0x59, false, std::nullopt}, {0x1E, true, std::nullopt},
        {0x1E + 0x100, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_code_to_code(c.scan, c.extended), c.name) << std::hex << c.scan << " " << c.extended;
    }
}

TEST(KeyCodeTable, NameToScanCode) {
    struct Case {
        std::string name;
        std::optional<KeyScanCode> key;
    };
    // Function keys are read as numbers, so leading zeros are accepted: "F0012" is F12. F9 is 0x43
    // and F10 0x44, but F11 jumps to 0x57. Signs, trailing characters and numbers too large for 64
    // bits are refused. The last name has five characters with a NUL at the end, and fails if the
    // whole length is compared.
    const Case cases[] = {
        {"KeyA", KeyScanCode{0x1E, false}},
        {"ArrowUp", KeyScanCode{0x48, true}},
        {"F10", KeyScanCode{0x44, false}},
        {"F11", KeyScanCode{0x57, false}},
        {"F12", KeyScanCode{0x58, false}},
        {"F01", KeyScanCode{0x3B, false}},
        {"F001", KeyScanCode{0x3B, false}},
        {"F0012", KeyScanCode{0x58, false}},
        {"F000000000000000000000000000009", KeyScanCode{0x43, false}},
        {"F13", std::nullopt},
        {"F0", std::nullopt},
        {"F", std::nullopt},
        {"F1x", std::nullopt},
        {"F+1", std::nullopt},
        {"F99999999999999999999", std::nullopt},
        {"keya", std::nullopt},
        {"KEYA", std::nullopt},
        {"Key A", std::nullopt},
        {"KeyA ", std::nullopt},
        {"Lang1", std::nullopt},
        {"IntlYen", std::nullopt},
        {"NumpadEqual", std::nullopt},
        {"", std::nullopt},
        {std::string("KeyA\0", 5), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(code_to_scan_code(c.name), c.key) << c.name;
}

TEST(KeyCodeTable, EveryKeyHasItsOwnX11Keycode) {
    std::set<std::uint16_t> codes;
    for (const auto& entry : KEY_CODE_TABLE) {
        auto evdev = scan_code_to_evdev(entry.key);
        ASSERT_TRUE(evdev) << entry.name;
        EXPECT_TRUE(codes.insert(*evdev).second) << entry.name;
        // X11 keycodes fit in one byte, so a code that passes 255 after the offset could not be
        // sent as one.
        EXPECT_LE(*evdev + EVDEV_TO_X_KEYCODE_OFFSET, 255) << entry.name;
        EXPECT_EQ(evdev_to_scan_code(*evdev), entry.key) << entry.name;
    }
    // No key, play/pause, beyond every input-event code.
    for (std::uint16_t unknown : {0, 164, 5000}) EXPECT_EQ(evdev_to_scan_code(unknown), std::nullopt) << unknown;
    struct Case {
        std::string_view name;
        std::uint16_t evdev;
    };
    // Linux input-event codes (linux/input-event-codes.h).
    const Case cases[] = {
        {"Escape", 1},       {"KeyA", 30},         {"F10", 68},       {"F11", 87},       {"F12", 88},
        {"IntlBackslash", 86}, {"IntlRo", 89},     {"NumpadComma", 121}, {"Pause", 119},  {"NumLock", 69},
        {"NumpadEnter", 96}, {"ControlRight", 97}, {"PrintScreen", 99}, {"AltRight", 100}, {"Home", 102},
        {"ArrowUp", 103},    {"Delete", 111},      {"MetaLeft", 125}, {"MetaRight", 126}, {"ContextMenu", 127},
    };
    for (const auto& c : cases) {
        // The inner lookup is dereferenced unchecked, so new cases must use names from the table.
        EXPECT_EQ(scan_code_to_evdev(*code_to_scan_code(c.name)), c.evdev) << c.name;
    }
}

}  // namespace
}  // namespace corvane
