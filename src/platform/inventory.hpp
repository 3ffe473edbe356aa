#pragma once
// The machine inventory an enrolled computer reports to the manager portal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace corvane {

struct InventoryDisk {
    std::string drive;
    std::uint64_t total_gb = 0;
    std::uint64_t free_gb = 0;
};

// Texts are empty when not collected.
struct InventorySoftware {
    std::string name;
    std::string version;
    std::string publisher;
    std::string license;
    std::string install_date;
    std::optional<std::uint64_t> size_mb;
};

struct Inventory {
    std::string os;
    std::string cpu;
    std::string hostname;
    std::uint64_t ram_gb = 0;
    std::uint64_t ram_used_gb = 0;
    std::vector<InventoryDisk> disks;
    std::vector<InventorySoftware> software;
    Json details;  // null when there are none
    std::uint64_t collected_at = 0;  // Unix seconds when the collection started
};

}  // namespace corvane
