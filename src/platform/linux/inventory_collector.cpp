// The machine inventory on Linux: os-release, /proc, /sys, the mounts with statvfs and dpkg's status.

#include "platform/inventory_collector.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>

#include "core/utf8.hpp"
#include "platform/inventory_rules.hpp"
#include "platform/linux/network_interfaces.hpp"
#include "platform/linux/system_files.hpp"
#include "platform/unicode_text.hpp"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using namespace linux_files;

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits that fit in 64 bits: "12a", an empty text and an overflowing
    // number all give none.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// The number at the start of a /proc/meminfo value such as "16318412 kB".
std::optional<std::uint64_t> leading_number(std::string_view text) {
    // Without a space find gives npos and the whole text is parsed, so a bare number works too.
    return parse_decimal(text.substr(0, text.find(' ')));
}

void read_memory(const fs::path& root, Inventory& inventory) {
    const auto text = read_file(under(root, "/proc/meminfo"));
    if (!text) return;
    const auto total = field_value(*text, "MemTotal", ':');
    const auto available = field_value(*text, "MemAvailable", ':');
    const auto total_kib = total ? leading_number(*total) : std::nullopt;
    const auto available_kib = available ? leading_number(*available) : std::nullopt;
    // Both figures are needed; if one is missing, neither memory field is touched.
    if (!total_kib || !available_kib) return;
    // KiB shifted right by 20 bits are whole GiB, rounded down: 16318412 kB gives 15. With 8000000
    // kB available, the used part is 8318412 kB and gives 7.
    inventory.ram_gb = *total_kib >> 20;
    // The values are unsigned, so without the comparison an available figure above the total would
    // wrap round to a huge number.
    inventory.ram_used_gb = (*total_kib > *available_kib ? *total_kib - *available_kib : 0) >> 20;
}

// One value of os-release: quoted with double quotes (with backslash escapes), single quotes or not.
std::string os_release_value(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
    std::string value;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        // The bound keeps the closing quote out of reach: a backslash right before it has nothing
        // to escape and is kept as an ordinary character.
        if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
        value += raw[i];
    }
    return value;
}

std::string read_os(const fs::path& root) {
    auto text = read_file(under(root, "/etc/os-release"));
    // The copy under /usr/lib is read only when the one in /etc cannot be; the two are not merged.
    if (!text) text = read_file(under(root, "/usr/lib/os-release"));
    if (!text) return "Linux";
    std::optional<std::string> name, version;
    for (const auto line : split_lines(*text)) {
        const auto at = line.find('=');
        if (at == std::string_view::npos) continue;
        const auto key = line.substr(0, at);
        if (key == "NAME") name = os_release_value(line.substr(at + 1));
        if (key == "VERSION") version = os_release_value(line.substr(at + 1));
    }
    // A readable file without NAME still reports Linux, and a missing VERSION is passed on as an
    // empty text.
    return lossy_utf8(os_text(name.value_or("Linux"), version.value_or("")));
}

std::string read_cpu(const fs::path& root) {
    const auto text = read_file(under(root, "/proc/cpuinfo"));
    if (!text) return "";
    const auto model = field_value(*text, "model name", ':');
    return model ? trim_white_space(lossy_utf8(*model)) : "";
}

std::string read_hostname(const fs::path& root) {
    auto name = read_line(under(root, "/proc/sys/kernel/hostname"));
    // A name that is not valid UTF-8 is dropped whole, unlike the other texts here, which go
    // through lossy_utf8.
    if (!name || !is_valid_utf8(*name)) return "";
    return *name;
}

// The mount point field of /proc/self/mounts, with its octal escapes undone.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto code = field.substr(i + 1, 3);
            if (code.find_first_not_of("01234567") == std::string_view::npos) {
                // The three digits are one byte in octal: a space in a mount point is written
                // \040, which is 0 * 64 + 4 * 8 + 0 = 32. A backslash without three octal digits
                // after it is copied as it stands.
                out += static_cast<char>((code[0] - '0') * 64 + (code[1] - '0') * 8 + (code[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool flag_file_set(const fs::path& path) {
    const auto value = read_line(path);
    return value && *value == "1";
}

// The block device behind a mount's source, when it is a disk of this computer: listed in
// /sys/class/block, and neither a loop, RAM, optical or floppy device nor a removable one.
std::optional<std::string> fixed_block_device(const fs::path& root, std::string_view source) {
    // Sources such as tmpfs, proc or a network share do not start with /dev/ and end here.
    if (source.substr(0, 5) != "/dev/") return std::nullopt;
    fs::path device = under(root, source);
    std::error_code error;
    // Names such as those in /dev/mapper are usually links to the kernel's own device name, which
    // is what /sys/class/block lists. When the path cannot be resolved, its last part is used as
    // the name.
    const fs::path resolved = fs::canonical(device, error);
    const std::string name = !error ? resolved.filename().string() : fs::path(source).filename().string();
    // These are compared as prefixes, so that "loop" covers loop0 and "sr" covers sr0.
    for (const std::string_view excluded : {"loop", "ram", "zram", "sr", "fd"}) {
        if (name.compare(0, excluded.size(), excluded) == 0) return std::nullopt;
    }
    // The entries here are links into the device tree, and the system follows the link before it
    // applies "..", so sda1/.. is the folder of sda. Normalizing that path as text would lead back
    // to /sys/class/block instead.
    const fs::path sys = under(root, "/sys/class/block") / name;
    if (!fs::exists(sys, error)) return std::nullopt;
    // A partition's removable mark is on its disk, the folder above it.
    if (flag_file_set(sys / "removable") || flag_file_set(sys / ".." / "removable")) return std::nullopt;
    return name;
}

std::vector<InventoryDisk> read_disks(const InventorySources& sources) {
    if (!sources.disk_space) return {};
    const auto text = read_file(under(sources.root, "/proc/self/mounts"));
    if (!text) return {};
    // One entry per device, at its shortest mount point (the first one of equal length).
    std::map<std::string, std::string> mount_by_device;
    // Each line holds fields separated by single spaces, the source first and the mount point
    // second. They are split before unescaping, because an escaped space would otherwise cut a
    // path in two.
    for (const auto line : split_lines(*text)) {
        const auto first_space = line.find(' ');
        if (first_space == std::string_view::npos) continue;
        const auto second_space = line.find(' ', first_space + 1);
        const auto source = unescape_mount_field(line.substr(0, first_space));
        const auto mount_point =
            unescape_mount_field(line.substr(first_space + 1, second_space - first_space - 1));
        const auto device = fixed_block_device(sources.root, source);
        if (!device || mount_point.empty()) continue;
        auto [it, inserted] = mount_by_device.emplace(*device, mount_point);
        // emplace leaves an existing entry alone, so a later mount replaces it only when strictly
        // shorter: a device mounted at /srv/data and at / is listed once, as /.
        if (!inserted && mount_point.size() < it->second.size()) it->second = mount_point;
    }
    std::vector<std::string> mount_points;
    for (const auto& [device, mount_point] : mount_by_device) mount_points.push_back(mount_point);
    // The map is ordered by device name, so the mount points are sorted again to give the list,
    // and the cut at the limit below, an order by path.
    std::sort(mount_points.begin(), mount_points.end());

    std::vector<InventoryDisk> disks;
    for (const auto& mount_point : mount_points) {
        // The limit counts disks already listed, so a mount whose space cannot be read does not
        // use up a place.
        if (disks.size() == INVENTORY_MAX_DISKS) break;
        const auto space = sources.disk_space(under(sources.root, mount_point));
        if (!space) continue;
        // The space is asked for below the root of the sources, but the disk is listed under its
        // own mount point. Bytes shifted right by 30 bits are whole GiB, rounded down:
        // 500107862016 gives 465.
        disks.push_back({lossy_utf8(mount_point), space->total_bytes >> 30, space->free_bytes >> 30});
    }
    return disks;
}

// The day dpkg unpacked a package: its file list's modification time, as eight digits in local time.
std::string dpkg_install_date(const fs::path& info, const std::string& package, const std::string& architecture) {
    std::error_code error;
    // dpkg puts the architecture in the list's name for packages that can be installed for several
    // architectures at once; the others have the plain name, tried next.
    auto time = fs::last_write_time(info / (package + ":" + architecture + ".list"), error);
    if (error) time = fs::last_write_time(info / (package + ".list"), error);
    if (error) return "";
    // File times have a clock of their own, whose epoch may differ from that of the system clock,
    // so the time is converted before it becomes a time_t.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return "";
    char text[16];
    // A year that does not have four digits changes the length, and the date is then left empty.
    if (std::strftime(text, sizeof text, "%Y%m%d", &local) != 8) return "";
    return text;
}

// Gathers the fields of one stanza at a time in a map and turns them into a source when the stanza
// ends; software_list makes the final list from all the sources.
std::vector<InventorySoftware> read_software(const fs::path& root) {
    const auto text = read_file(under(root, "/var/lib/dpkg/status"));
    if (!text) return {};
    const fs::path info = under(root, "/var/lib/dpkg/info");
    std::vector<SoftwareSource> sources;
    std::map<std::string, std::string> fields;
    auto end_of_stanza = [&] {
        const auto status = fields["Status"];
        // The leading space matters: "install ok installed" passes, while "purge ok not-installed"
        // ends in "-installed" and is left out, as is "deinstall ok config-files".
        if (status.size() >= 10 && status.compare(status.size() - 10, 10, " installed") == 0) {
            SoftwareSource source;
            source.name = lossy_utf8(fields["Package"]);
            source.version = lossy_utf8(fields["Version"]);
            source.publisher = lossy_utf8(fields["Maintainer"]);
            source.install_date = dpkg_install_date(info, fields["Package"], fields["Architecture"]);
            // A missing or malformed size becomes 0 and the package is still listed.
            source.size_kib = parse_decimal(fields["Installed-Size"]).value_or(0);
            sources.push_back(std::move(source));
        }
        // Without this the next package would keep the values of this one, since emplace does not
        // overwrite a field that is there.
        fields.clear();
    };
    for (const auto line : split_lines(*text)) {
        if (line.empty()) {
            end_of_stanza();
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') continue;  // a continuation line
        const auto at = line.find(':');
        if (at == std::string_view::npos) continue;
        auto value = line.substr(at + 1);
        // For a value of blanks alone the search gives npos, and the minimum turns that into
        // removing the whole value rather than reaching past its end.
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        // On an empty value the search gives npos, and npos + 1 wraps to 0, so the value stays
        // empty.
        value = value.substr(0, value.find_last_not_of(" \t\r") + 1);
        fields.emplace(std::string(line.substr(0, at)), std::string(value));
    }
    // The last stanza may end with the file instead of an empty line. If it was already closed,
    // the fields are empty, the status test fails and nothing is added twice.
    end_of_stanza();
    return software_list(sources);
}

}  // namespace

InventorySources system_inventory_sources() {
    InventorySources sources;
    sources.disk_space = [](const fs::path& mount_point) -> std::optional<DiskSpace> {
        struct statvfs info {};
        if (::statvfs(mount_point.c_str(), &info) != 0) return std::nullopt;
        // Both counts are in units of f_frsize, not f_bsize, and are widened before multiplying so
        // that large disks do not overflow. f_bfree includes the blocks reserved for privileged
        // users.
        return DiskSpace{static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
                         static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize};
    };
    sources.network_interfaces = system_network_interfaces;
    // The strings of the passwd entry lie in this buffer, so it has to live until the name has
    // been copied.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves found null, so both are
    // checked. On failure the user field keeps its default.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        sources.user = lossy_utf8(found->pw_name);
    utsname names{};
    if (::uname(&names) == 0) sources.architecture = lossy_utf8(names.machine);
    return sources;
}

Inventory collect_inventory(std::uint64_t collected_at) { return collect_inventory(collected_at, system_inventory_sources()); }

// The file readers above look below sources.root, so another root gives the inventory of another
// file tree. They work independently: a file that is missing leaves its own part empty or at its
// default and does not stop the rest.
Inventory collect_inventory(std::uint64_t collected_at, const InventorySources& sources) {
    Inventory inventory;
    read_memory(sources.root, inventory);
    inventory.os = read_os(sources.root);
    inventory.cpu = read_cpu(sources.root);
    inventory.hostname = read_hostname(sources.root);
    inventory.disks = read_disks(sources);
    inventory.software = read_software(sources.root);
    inventory.details = collect_inventory_details(sources);
    inventory.collected_at = collected_at;
    return inventory;
}

}  // namespace corvane
