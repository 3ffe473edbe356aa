#include "platform/linux/evdev_key_codes.hpp"

#include <array>

#include <linux/input-event-codes.h>

namespace corvane {

std::optional<std::uint16_t> scan_code_to_evdev(KeyScanCode key) {
    if (!key.extended) {
        switch (key.scan) {
            // The plain 0x45 is Pause in the table; the input-event code 69 (the raw set-1 0x45) is NumLock.
            case 0x45: return KEY_PAUSE;
            case 0x54:
            case 0x55: return std::nullopt;
            case 0x73: return KEY_RO;
            case 0x7E: return KEY_KPCOMMA;
            default: break;
        }
        // Up to F12 the input-event codes are the set-1 make codes themselves.
        if (key.scan >= 0x01 && key.scan <= 0x58) return key.scan;
        return std::nullopt;
    }
    switch (key.scan) {
        case 0x1C: return KEY_KPENTER;
        case 0x1D: return KEY_RIGHTCTRL;
        case 0x35: return KEY_KPSLASH;
        case 0x37: return KEY_SYSRQ;
        case 0x38: return KEY_RIGHTALT;
        case 0x45: return KEY_NUMLOCK;
        case 0x47: return KEY_HOME;
        case 0x48: return KEY_UP;
        case 0x49: return KEY_PAGEUP;
        case 0x4B: return KEY_LEFT;
        case 0x4D: return KEY_RIGHT;
        case 0x4F: return KEY_END;
        case 0x50: return KEY_DOWN;
        case 0x51: return KEY_PAGEDOWN;
        case 0x52: return KEY_INSERT;
        case 0x53: return KEY_DELETE;
        case 0x5B: return KEY_LEFTMETA;
        case 0x5C: return KEY_RIGHTMETA;
        case 0x5D: return KEY_COMPOSE;
        default: return std::nullopt;
    }
}

std::optional<KeyScanCode> evdev_to_scan_code(std::uint16_t evdev) {
    // The inverse of the table above, worked out once from it.
    static const auto positions = [] {
        std::array<std::optional<KeyScanCode>, KEY_MAX + 1> out{};
        for (const auto& entry : KEY_CODE_TABLE)
            if (auto code = scan_code_to_evdev(entry.key)) out[*code] = entry.key;
        return out;
    }();
    if (evdev >= positions.size()) return std::nullopt;
    return positions[evdev];
}

}  // namespace corvane
