#pragma once
// Collecting the machine inventory of this computer. Each source that cannot be read leaves its
// member at its default; the collection itself never fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/helper_program.hpp"
#include "platform/inventory.hpp"

namespace corvane {

struct DiskSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;  // all free bytes, also those reserved for the administrator
};

struct NetworkInterface {
    std::string name;
    std::string mac;                     // upper-case hexadecimal pairs joined by ":"; empty when none
    std::vector<std::string> addresses;  // the IPv4 addresses first, then the IPv6 ones
    bool dhcp = false;                   // an IPv4 address of it is leased (it has a limited lifetime)
};

// Where a collection reads from. Files are read under `root`, so that tests use fixture folders.
struct InventorySources {
    std::filesystem::path root = "/";
    // Space of the file system mounted at a mount point (a path under `root`); none when unknown.
    std::function<std::optional<DiskSpace>(const std::filesystem::path& mount_point)> disk_space;
    std::function<std::vector<NetworkInterface>()> network_interfaces;
    std::optional<std::string> user;  // the user running the program
    std::string architecture;         // the machine's hardware name, such as "x86_64"
    // A helper program printing the details as one JSON value, used in place of those gathered here.
    std::optional<std::vector<std::string>> details_helper;
    std::chrono::milliseconds details_helper_limit = HELPER_PROGRAM_LIMIT;
};

// This computer as it is.
InventorySources system_inventory_sources();

// Memory (/proc/meminfo), operating system (os-release), processor (/proc/cpuinfo), host name (the
// kernel's), disks, software (dpkg's status) and details, in this order, with `collected_at` (Unix
// seconds) stored unchanged. A disk is a block device of this computer that is neither removable, a
// loop, RAM, optical nor floppy device; its `drive` is its mount point (the shortest one when it is
// mounted more than once), the list in mount-point order and at most 26 long. Blocking.
Inventory collect_inventory(std::uint64_t collected_at);
Inventory collect_inventory(std::uint64_t collected_at, const InventorySources& sources);

// The details block: an object gathered from the system files, or what the details helper printed
// when there is one (null when it gives nothing usable).
Json collect_inventory_details(const InventorySources& sources);

}  // namespace corvane
