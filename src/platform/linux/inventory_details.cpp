// The inventory's details block on Linux, gathered from DMI, /proc, PCI and the kernel's routes.

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "platform/inventory_collector.hpp"
#include "platform/linux/system_files.hpp"
#include "platform/unicode_text.hpp"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using namespace linux_files;

// A one-line system file as text, trimmed; null when it cannot be read (DMI serials need root).
Json file_text(const fs::path& path) {
    // The same reader serves DMI, /proc and /sys, so one unreadable file costs one null field and
    // the rest of the block is still filled.
    const auto text = read_file(path);
    if (!text) return nullptr;
    return trim_white_space(lossy_utf8(*text));
}

// Takes the first line of the text whose key matches, since field_value stops there. An unreadable
// cpuinfo, a missing key and a value with other text in it give null.
Json cpu_count(const std::optional<std::string>& cpuinfo, std::string_view key) {
    if (!cpuinfo) return nullptr;
    const auto value = field_value(*cpuinfo, key, ':');
    std::uint64_t count = 0;
    // The parse has to end exactly at the end of the value: "8" gives 8, while "8 x" stops after
    // the digit and gives null.
    if (!value || std::from_chars(value->data(), value->data() + value->size(), count).ptr != value->data() + value->size())
        return nullptr;
    return count;
}

// Local time in the round-trip form "2024-01-31T08:15:30.0000000-03:00".
std::string round_trip_time(std::time_t seconds) {
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return "";
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds east of UTC, and its sign is written separately below. An offset of
    // -12600 becomes 210 minutes, which prints as "-03:30".
    const int offset = static_cast<int>(std::labs(local.tm_gmtoff) / 60 % (24 * 60));  // minutes, under a day
    char zone[32];
    // A time_t holds whole seconds, so the seven fractional digits of the form are fixed zeros.
    std::snprintf(zone, sizeof zone, ".0000000%c%02d:%02d", local.tm_gmtoff < 0 ? '-' : '+', offset / 60, offset % 60);
    return std::string(date) + zone;
}

// Finds the "btime" line of /proc/stat, which holds the boot moment in seconds since the epoch. An
// unreadable file, a missing line or a bad number gives an empty string, not null.
std::string boot_time(const fs::path& root) {
    const auto stat = read_file(under(root, "/proc/stat"));
    if (!stat) return "";
    for (const auto line : split_lines(*stat)) {
        // The compared prefix includes the space, so what follows its six characters starts at the
        // number. A shorter line cannot match, which keeps the substr(6) below within range.
        if (line.substr(0, 6) != "btime ") continue;
        std::int64_t seconds = 0;
        const auto digits = line.substr(6);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ec != std::errc()) return "";
        return round_trip_time(static_cast<std::time_t>(seconds));
    }
    return "";
}

// When the system was installed: the installer's log folder, where a Debian installer leaves one.
std::string os_install_date(const fs::path& root) {
    // With an error code a missing folder is an ordinary result; the overload without one would
    // throw.
    std::error_code error;
    const auto time = fs::last_write_time(under(root, "/var/log/installer"), error);
    if (error) return "";
    // The file clock may have another epoch than the system clock, so the time is converted before
    // it becomes a time_t.
    return round_trip_time(std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time)));
}

// The kernel writes "(none)" when no domain is set; that and an empty text both become null. The
// string test comes first because file_text may already have returned null, which has no string to
// refer to.
Json domain_name(const fs::path& root) {
    Json name = file_text(under(root, "/proc/sys/kernel/domainname"));
    if (name.is_string() && (name.get_ref<const std::string&>().empty() || name == "(none)")) return nullptr;
    return name;
}

// "Vendor Device" from the PCI ID list, or the hexadecimal IDs "vvvv:dddd" when it does not know them.
std::string pci_name(const std::optional<std::string>& ids, const std::string& vendor, const std::string& device) {
    const std::string fallback = vendor + ":" + device;
    if (!ids) return fallback;
    std::string vendor_name;
    for (const auto line : split_lines(*ids)) {
        // First phase: look for the vendor's line, which starts in column zero as four hex digits,
        // two spaces and the name. "1234  Some Vendor" matches vendor "1234" and the name is cut
        // from column 6. Until then the device lines of other vendors are passed over, so an equal
        // device ID under another vendor cannot match.
        if (vendor_name.empty()) {
            // The length test demands at least one character of name, so vendor_name is not empty
            // after a match and can serve as the phase marker.
            if (line.size() > 6 && line.substr(0, 4) == vendor && line.substr(4, 2) == "  ")
                vendor_name = std::string(line.substr(6));
            continue;
        }
        // Blank lines and comments may stand inside a vendor's block. They must be skipped before
        // the tab test, which would take a comment for the next vendor and has no first character
        // to read on a blank line.
        if (line.empty() || line.front() == '#') continue;
        if (line.front() != '\t') break;  // the next vendor: the device is not listed
        // A device line is one tab, the ID in columns 1 to 4, two spaces and the name from column
        // 7. Two leading tabs mark a subsystem line, whose first ID is not a device of this
        // vendor.
        if (line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == device && line.substr(5, 2) == "  ")
            return vendor_name + " " + std::string(line.substr(7));
    }
    return fallback;
}

// Brings a sysfs ID into the form the PCI ID list uses, lower case without a prefix: "0x030000"
// becomes "030000". An unreadable file gives an empty string, which gpu_names does not count as a
// display class.
std::string hex_id(const fs::path& file) {
    auto text = read_line(file).value_or("");
    if (text.substr(0, 2) == "0x") text.erase(0, 2);
    // The parameter is unsigned because std::tolower is undefined for negative values other than
    // EOF, which a plain char could produce.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Every display controller (PCI class 0x03) in bus order, joined with "; ".
std::string gpu_names(const fs::path& root) {
    std::error_code error;
    std::vector<fs::path> devices;
    for (const auto& entry : fs::directory_iterator(under(root, "/sys/bus/pci/devices"), error))
        devices.push_back(entry.path());
    // Directory order is unspecified. The entry names have zero-padded hex fields, such as
    // "0000:00:02.0", so sorting them as text gives bus order.
    std::sort(devices.begin(), devices.end());
    // Distributions keep the list in different places; the second is tried only when the first
    // cannot be read. It is loaded once here and searched again for each display controller.
    auto ids = read_file(under(root, "/usr/share/misc/pci.ids"));
    if (!ids) ids = read_file(under(root, "/usr/share/hwdata/pci.ids"));
    std::string names;
    for (const auto& device : devices) {
        // The class file holds class, subclass and interface in one number, so the first two
        // digits are the class: "030000" and "030200" both pass.
        if (hex_id(device / "class").substr(0, 2) != "03") continue;
        if (!names.empty()) names += "; ";
        names += lossy_utf8(pci_name(ids, hex_id(device / "vendor"), hex_id(device / "device")));
    }
    return names;
}

// The default gateways of each interface: IPv4 from /proc/net/route, then IPv6 from /proc/net/ipv6_route.
std::map<std::string, std::vector<std::string>> default_gateways(const fs::path& root) {
    std::map<std::string, std::vector<std::string>> gateways;
    auto add = [&](const std::string& interface, const std::string& address) {
        auto& list = gateways[interface];
        // One gateway can appear in several routes, for example with different metrics; it is
        // listed once, at its first position.
        if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
    };
    // A default route without this flag leads straight onto the link and has no gateway address to
    // report.
    constexpr unsigned route_gateway_flag = 0x2;
    if (const auto routes = read_file(under(root, "/proc/net/route"))) {
        for (const auto line : split_lines(*routes)) {
            char interface[64] = {};
            unsigned destination = 0, gateway = 0, flags = 0, mask = 0;
            // Suppressed fields do not count towards the result, so a full row gives 5. The
            // heading row drops out here: after "Iface", %x takes the "De" of "Destination", then
            // fails on the "s", and the result is 2.
            if (std::sscanf(std::string(line).c_str(), "%63s %x %x %x %*d %*d %*d %x", interface, &destination,
                            &gateway, &flags, &mask) != 5)
                continue;
            // Destination 0 with mask 0 matches every address, which makes it the default route.
            if (destination != 0 || mask != 0 || (flags & route_gateway_flag) == 0) continue;
            in_addr address{gateway};  // printed in the kernel's own byte order
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) add(interface, text);
        }
    }
    if (const auto routes = read_file(under(root, "/proc/net/ipv6_route"))) {
        for (const auto line : split_lines(*routes)) {
            // IPv6 addresses stand in this file as 32 hex digits without colons; the 33rd element
            // holds the terminator. The widths in the format below match these sizes.
            char destination[33] = {}, next_hop[33] = {}, interface[64] = {};
            unsigned prefix = 0, flags = 0;
            if (std::sscanf(std::string(line).c_str(), "%32s %x %*s %*x %32s %*x %*x %*x %x %63s", destination,
                            &prefix, next_hop, &flags, interface) != 5)
                continue;
            // Thirty-two zeros with prefix length 0 is the IPv6 default route. The prefix has to
            // be tested too, since a longer prefix on the zero address is another route.
            if (std::string_view(destination) != std::string(32, '0') || prefix != 0 ||
                (flags & route_gateway_flag) == 0)
                continue;
            in6_addr address{};
            // Each pair of digits is one byte, already in network order: "fe80..." gives 0xfe for
            // i = 0 and 0x80 for i = 1. The width in %2x stops the scan from running into the next
            // pair.
            for (int i = 0; i < 16; ++i) {
                unsigned byte = 0;
                std::sscanf(next_hop + 2 * i, "%2x", &byte);
                address.s6_addr[i] = static_cast<std::uint8_t>(byte);
            }
            char text[INET6_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET6, &address, text, sizeof text) != nullptr) add(interface, text);
        }
    }
    return gateways;
}

// The separator goes before an item once the text has content, so an empty list gives "" and a
// single item stands alone.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

Json network(const InventorySources& sources) {
    Json list = Json::array();
    if (!sources.network_interfaces) return list;
    // Not const because operator[] below adds an empty list for an interface without a default
    // gateway, which joined turns into "".
    auto gateways = default_gateways(sources.root);
    for (const auto& interface : sources.network_interfaces()) {
        // Only the shown name is converted to UTF-8. The gateway lookup uses the unconverted name,
        // since the route files are keyed that way.
        list.push_back({{"name", lossy_utf8(interface.name)},
                        {"ip", joined(interface.addresses)},
                        {"mac", interface.mac},
                        {"gateway", joined(gateways[interface.name])},
                        {"dhcp", interface.dhcp}});
    }
    return list;
}

}  // namespace

// A configured helper replaces the whole collection: its result is returned as it is and nothing
// below runs. Otherwise each field is gathered independently under sources.root, so another root
// folder redirects the file reads but not the interfaces, which come from a callback.
Json collect_inventory_details(const InventorySources& sources) {
    if (sources.details_helper) return run_json_helper(*sources.details_helper, sources.details_helper_limit);
    const fs::path& root = sources.root;
    const fs::path dmi = under(root, "/sys/class/dmi/id");
    // Read once for both counts below; if that fails, both become null.
    const auto cpuinfo = read_file(under(root, "/proc/cpuinfo"));
    Json details = Json::object();
    details["manufacturer"] = file_text(dmi / "sys_vendor");
    details["model"] = file_text(dmi / "product_name");
    details["serial"] = file_text(dmi / "product_serial");
    details["bios"] = file_text(dmi / "bios_version");
    details["cores"] = cpu_count(cpuinfo, "cpu cores");
    details["threads"] = cpu_count(cpuinfo, "siblings");
    details["gpu"] = gpu_names(root);
    details["user"] = sources.user ? Json(*sources.user) : Json(nullptr);
    details["domain"] = domain_name(root);
    // Unlike the file_text fields, the two dates use an empty string for an unknown value.
    details["lastBoot"] = boot_time(root);
    details["installDate"] = os_install_date(root);
    details["build"] = file_text(under(root, "/proc/sys/kernel/osrelease"));
    details["arch"] = sources.architecture.empty() ? Json(nullptr) : Json(sources.architecture);
    details["network"] = network(sources);
    details["antivirus"] = Json::array();  // no security center to ask
    details["activation"] = nullptr;       // no licensing product for the system
    details["licenseChannel"] = "";
    return details;
}

}  // namespace corvane
