#pragma once
// The one table joining W3C KeyboardEvent code names ("KeyA", "ArrowUp", ...) and the set-1 hardware
// scan codes of the same key positions. Both directions are pure lookups of constant data: no
// allocation, no locking.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// A key position: its set-1 make code and whether it carries the extended-key flag.
struct KeyScanCode {
    std::uint16_t scan = 0;
    bool extended = false;

    friend auto operator<=>(const KeyScanCode&, const KeyScanCode&) = default;
};

struct KeyCodeEntry {
    std::string_view name;
    KeyScanCode key;
};

inline constexpr std::size_t KEY_CODE_COUNT = 107;
extern const std::array<KeyCodeEntry, KEY_CODE_COUNT> KEY_CODE_TABLE;

// The table's name for a key position, or none.
std::optional<std::string_view> scan_code_to_code(std::uint16_t scan, bool extended);

// The key position of a name (exact and case-sensitive; "F" with leading zeros such as "F01" also
// names F1 to F12), or none.
std::optional<KeyScanCode> code_to_scan_code(std::string_view name);

}  // namespace corvane
