#pragma once
// Where the key positions of the key-code table sit among the Linux input-event key codes, which X
// servers with the evdev keymap use as keycode - 8.

#include <cstdint>
#include <optional>

#include "platform/key_codes.hpp"

namespace corvane {

// The Linux input-event code of a key position of the table, or none.
std::optional<std::uint16_t> scan_code_to_evdev(KeyScanCode key);

// The key position of a Linux input-event code, or none when the table has no such key.
std::optional<KeyScanCode> evdev_to_scan_code(std::uint16_t evdev);

// The X keycode of the same key under the evdev keymap: the input-event code plus 8.
inline constexpr std::uint16_t EVDEV_TO_X_KEYCODE_OFFSET = 8;

}  // namespace corvane
