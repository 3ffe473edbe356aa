/*
 * Translates between key names and scan codes by searching one constant table from the top in
 * either direction. The scan code and the extended flag are compared together, since many codes
 * occur twice and differ only in the flag. Going from a name to a code has one more step after the
 * table, which accepts function keys written with leading zeros; going back gives the plain name,
 * so "F01" returns as "F1".
 */
#include "platform/key_codes.hpp"

namespace corvane {

namespace {

// The flag tells apart keys that share a code: 0x1C is "Enter" here and "NumpadEnter" through
// extended().
constexpr KeyCodeEntry plain(std::string_view name, std::uint16_t scan) { return {name, {scan, false}}; }
constexpr KeyCodeEntry extended(std::string_view name, std::uint16_t scan) { return {name, {scan, true}}; }

}  // namespace

// KEY_CODE_COUNT has to change together with the entries. Too many do not compile; too few leave
// entries with an empty name and code 0 at the end, which the lookups would then match.
const std::array<KeyCodeEntry, KEY_CODE_COUNT> KEY_CODE_TABLE = {{
    plain("Escape", 0x01),
    plain("Digit1", 0x02), plain("Digit2", 0x03), plain("Digit3", 0x04), plain("Digit4", 0x05),
    plain("Digit5", 0x06), plain("Digit6", 0x07), plain("Digit7", 0x08), plain("Digit8", 0x09),
    plain("Digit9", 0x0A), plain("Digit0", 0x0B),
    plain("Minus", 0x0C), plain("Equal", 0x0D), plain("Backspace", 0x0E), plain("Tab", 0x0F),
    plain("KeyQ", 0x10), plain("KeyW", 0x11), plain("KeyE", 0x12), plain("KeyR", 0x13), plain("KeyT", 0x14),
    plain("KeyY", 0x15), plain("KeyU", 0x16), plain("KeyI", 0x17), plain("KeyO", 0x18), plain("KeyP", 0x19),
    plain("BracketLeft", 0x1A), plain("BracketRight", 0x1B), plain("Enter", 0x1C), plain("ControlLeft", 0x1D),
    plain("KeyA", 0x1E), plain("KeyS", 0x1F), plain("KeyD", 0x20), plain("KeyF", 0x21), plain("KeyG", 0x22),
    plain("KeyH", 0x23), plain("KeyJ", 0x24), plain("KeyK", 0x25), plain("KeyL", 0x26),
    plain("Semicolon", 0x27), plain("Quote", 0x28), plain("Backquote", 0x29), plain("ShiftLeft", 0x2A),
    plain("Backslash", 0x2B),
    plain("KeyZ", 0x2C), plain("KeyX", 0x2D), plain("KeyC", 0x2E), plain("KeyV", 0x2F), plain("KeyB", 0x30),
    plain("KeyN", 0x31), plain("KeyM", 0x32),
    plain("Comma", 0x33), plain("Period", 0x34), plain("Slash", 0x35), plain("ShiftRight", 0x36),
    plain("NumpadMultiply", 0x37), plain("AltLeft", 0x38), plain("Space", 0x39), plain("CapsLock", 0x3A),
    plain("F1", 0x3B), plain("F2", 0x3C), plain("F3", 0x3D), plain("F4", 0x3E), plain("F5", 0x3F),
    plain("F6", 0x40), plain("F7", 0x41), plain("F8", 0x42), plain("F9", 0x43), plain("F10", 0x44),
    plain("Pause", 0x45), plain("ScrollLock", 0x46),
    plain("Numpad7", 0x47), plain("Numpad8", 0x48), plain("Numpad9", 0x49), plain("NumpadSubtract", 0x4A),
    plain("Numpad4", 0x4B), plain("Numpad5", 0x4C), plain("Numpad6", 0x4D), plain("NumpadAdd", 0x4E),
    plain("Numpad1", 0x4F), plain("Numpad2", 0x50), plain("Numpad3", 0x51), plain("Numpad0", 0x52),
    plain("NumpadDecimal", 0x53),
    plain("IntlBackslash", 0x56),
    plain("F11", 0x57), plain("F12", 0x58),
    plain("IntlRo", 0x73),
    plain("NumpadComma", 0x7E),
    extended("NumpadEnter", 0x1C),
    extended("ControlRight", 0x1D),
    extended("NumpadDivide", 0x35),
    extended("PrintScreen", 0x37),
    extended("AltRight", 0x38),
    extended("NumLock", 0x45),
    extended("Home", 0x47),
    extended("ArrowUp", 0x48),
    extended("PageUp", 0x49),
    extended("ArrowLeft", 0x4B),
    extended("ArrowRight", 0x4D),
    extended("End", 0x4F),
    extended("ArrowDown", 0x50),
    extended("PageDown", 0x51),
    extended("Insert", 0x52),
    extended("Delete", 0x53),
    extended("MetaLeft", 0x5B),
    extended("MetaRight", 0x5C),
    extended("ContextMenu", 0x5D),
}};

std::optional<std::string_view> scan_code_to_code(std::uint16_t scan, bool is_extended) {
    const KeyScanCode wanted{scan, is_extended};
    for (const auto& entry : KEY_CODE_TABLE) {
        // The returned view points at a string literal, so callers may keep it for the whole run;
        // CapturedKey and the registry's pressed set do.
        if (entry.key == wanted) return entry.name;
    }
    return std::nullopt;
}

namespace {

// "F" followed only by decimal digits whose value is 1 to 12 (leading zeros allowed): that number.
std::optional<unsigned> function_key_number(std::string_view name) {
    if (name.size() < 2 || name.front() != 'F') return std::nullopt;
    unsigned value = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the value at 12 or less before the next multiplication,
        // so a long run of digits cannot overflow. "F013" goes 0, 1, 13 and stops here.
        if (value > 12) return std::nullopt;
    }
    // "F0" and "F00" get this far and name no key.
    if (value == 0) return std::nullopt;
    return value;
}

constexpr std::uint16_t function_key_scan(unsigned number) {
    // The codes lie in two runs and have to agree with the table: 10 gives 0x3A + 10 = 0x44, while
    // 11 gives 0x56 + 1 = 0x57.
    return number <= 10 ? static_cast<std::uint16_t>(0x3A + number) : static_cast<std::uint16_t>(0x56 + number - 10);
}

}  // namespace

std::optional<KeyScanCode> code_to_scan_code(std::string_view name) {
    for (const auto& entry : KEY_CODE_TABLE) {
        if (entry.name == name) return entry.key;
    }
    // "F1" was already found above, so this serves the padded forms: "F01" becomes number 1 and
    // code 0x3B.
    if (auto number = function_key_number(name)) return KeyScanCode{function_key_scan(*number), false};
    return std::nullopt;
}

}  // namespace corvane
