#pragma once
// The rules that turn what a computer reports into inventory values, whatever the source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inventory.hpp"

namespace corvane {

inline constexpr std::size_t INVENTORY_MAX_DISKS = 26;
inline constexpr std::size_t INVENTORY_MAX_SOFTWARE = 400;

// One installed program as its source describes it.
struct SoftwareSource {
    std::string name;          // trimmed here; an entry whose name trims to nothing is left out
    std::string version;       // as stored
    std::string publisher;     // as stored
    std::string install_date;  // as stored: exactly eight ASCII digits (year, month, day) or unusable
    std::uint64_t size_kib = 0;  // 0 when unknown
};

// The software list: the first entry of each lower-cased name kept whole, in ascending byte order of
// the lower-cased names, cut after 400.
std::vector<InventorySoftware> software_list(const std::vector<SoftwareSource>& sources);

// "Gratuito" when the lower-cased publisher names one of the known free-software publishers,
// otherwise "Proprietário", or empty for an empty publisher.
std::string software_license(std::string_view publisher);

// "YYYY-MM-DD" from exactly eight ASCII digits, otherwise empty (no calendar check).
std::string install_date_text(std::string_view stored);

// KiB in MiB, a remainder counting as one more; none for 0.
std::optional<std::uint64_t> size_in_mib(std::uint64_t kib);

// Product and version joined by one space, leaving out whichever is empty.
std::string os_text(std::string_view product, std::string_view version);

}  // namespace corvane
