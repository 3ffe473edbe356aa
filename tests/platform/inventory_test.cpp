/*
 * Checks inventory collection against a fake computer built in a temporary folder, then the list,
 * date, size and text rules on their own, and last the machine that runs the tests. FixtureRoot
 * maps absolute system paths into its folder, write_computer fills it, and fixture_sources points
 * the collector there and supplies disk space, network interfaces, user and architecture in code.
 * The result goes through inventory_document and write_json and is compared as exact text, so a
 * changed key, order or omitted field shows. Dates rely on the UTC environment registered at
 * start-up.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "engine/inventory_upload.hpp"
#include "platform/inventory_collector.hpp"
#include "platform/inventory_rules.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Dates in these tests are read in UTC.
class UtcTimeZone : public ::testing::Environment {
public:
    // tzset makes the C library take the new TZ at once; in another zone the hours and offsets
    // would differ from the "+00:00" texts expected below.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
// Initialising this variable is what registers the environment, before main runs the tests.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* utc = ::testing::AddGlobalTestEnvironment(new UtcTimeZone);

// The file clock may count from another epoch than Unix time, so the seconds are converted with
// from_sys and not used as a raw count.
fs::file_time_type file_time(std::int64_t unix_seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
}

// A computer's system files under a fixture folder.
class FixtureRoot {
public:
    // Replaces an existing file, which lets a test change one source between two collections.
    void write(std::string_view absolute, std::string_view text) {
        // relative_path drops the leading slash. Joining the folder with the absolute
        // "/etc/os-release" would give that absolute path alone, and the write would go to the
        // real system.
        const fs::path path = dir_.path() / fs::path(absolute).relative_path();
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // The target is stored as given and need not exist yet; a relative one is resolved from the
    // link's own folder, which keeps it inside the fixture.
    void link(std::string_view absolute, std::string_view target) {
        const fs::path path = dir_.path() / fs::path(absolute).relative_path();
        fs::create_directories(path.parent_path());
        fs::create_directory_symlink(target, path);
    }
    // Creates an empty file when there is none and keeps the contents of one that exists. A later
    // write would set a new modification time, so touch has to come last.
    void touch(std::string_view absolute, std::int64_t unix_seconds) {
        const fs::path path = dir_.path() / fs::path(absolute).relative_path();
        if (!fs::exists(path)) write(absolute, "");
        fs::last_write_time(path, file_time(unix_seconds));
    }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// 19753 days and 43200 seconds after the epoch, in UTC. One day (86400) less gives 2024-01-30, so
// two packages can show different install dates.
constexpr std::int64_t jan_31_2024_noon = 1706702400;

// Mixes traps with plain values, such as a second architecture of one package and a graphics
// device that pci.ids does not list. FixtureComputerGivesTheExactDocument spells out the outcome,
// so a value changed here needs its counterpart changed there.
void write_computer(FixtureRoot& root) {
    root.write("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                  "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n");
    // In GiB, 16318412 kB is 15.56 and gives ramGb 15. Used memory is total less available,
    // 4318412 kB or 4.12 GiB, and gives 4; counting from MemFree would give 14.
    root.write("/proc/meminfo", "MemTotal:       16318412 kB\nMemFree:         1000000 kB\n"
                                "MemAvailable:   12000000 kB\n");
    // The model name has a double space before it and one after it, both trimmed in the result.
    // Both processor entries repeat 8 siblings and 4 cores, and the document still says 8 threads
    // and 4 cores, so the entries must not be added up.
    const std::string processor = "vendor_id\t: GenuineIntel\nmodel name\t:  Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz \n"
                                  "siblings\t: 8\ncpu cores\t: 4\n";
    root.write("/proc/cpuinfo", "processor\t: 0\n" + processor + "\nprocessor\t: 1\n" + processor);
    root.write("/proc/sys/kernel/hostname", "estacao-07\n");

    // Disks: sda (two partitions, one mounted twice), sdb removable, sdc, an encrypted volume,
    // sdd whose space cannot be asked, and devices that are no disks.
    root.write("/proc/self/mounts",
               "proc /proc proc rw 0 0\n"
               "/dev/sda2 / ext4 rw 0 0\n"
               "/dev/sda1 /boot/efi vfat rw 0 0\n"
               "/dev/sda2 /home/ana/ligado ext4 rw 0 0\n"
               "/dev/sdb1 /media/ana/PENDRIVE vfat rw 0 0\n"
               "/dev/loop0 /snap/core/1 squashfs ro 0 0\n"
               "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
               "tmpfs /run tmpfs rw 0 0\n"
               "/dev/sdc1 /mnt/dados\\040novos ext4 rw 0 0\n"
               "/dev/mapper/cofre /srv ext4 rw 0 0\n"
               "/dev/sdd1 /falha ext4 rw 0 0\n"
               "server:/export /nfs nfs rw 0 0\n");
    // A block device's folder in /sys/devices (partitions inside their disk's) and its link in /sys/class/block.
    auto block = [&](const std::string& device_folder, const std::string& removable) {
        // An empty removable text stands for a partition: it gets no such file, so the answer has
        // to come from the folder of the disk around it.
        fs::create_directories(root.path() / "sys/devices" / device_folder);
        if (!removable.empty()) root.write("/sys/devices/" + device_folder + "/removable", removable + "\n");
        // From sys/class/block, "../../devices/" leads to sys/devices, so following the link ends
        // in the nested folder where a partition's parent is its disk.
        root.link("/sys/class/block/" + fs::path(device_folder).filename().string(), "../../devices/" + device_folder);
    };
    for (const std::string disk : {"sda", "sdb", "sdc", "sdd"}) {
        // sdb1 is absent from the expected disks only because of this "1": its mount point does
        // have a space entry in fixture_sources.
        block("pci/block/" + disk, disk == "sdb" ? "1" : "0");
        block("pci/block/" + disk + "/" + disk + "1", "");
    }
    block("pci/block/sda/sda2", "");
    block("virtual/block/dm-0", "0");
    block("virtual/block/loop0", "0");
    block("pci/block/sr0", "1");
    root.write("/dev/dm-0", "");
    fs::create_directories(root.path() / "dev/mapper");
    // /dev/mapper/cofre is a link to dm-0, and only the resolved name has an entry in
    // /sys/class/block. This is how /srv gets into the list.
    fs::create_symlink("../dm-0", root.path() / "dev/mapper/cofre");

    // Only packages whose status ends in "installed" count: "hold ok installed" stays and
    // "deinstall ok config-files" goes. Of the two libc6 entries the first is kept, with size 1024
    // and not 99999. A size of 0 or "12a" and a blank maintainer leave their fields out of the
    // document.
    root.write("/var/lib/dpkg/status",
               "Package: firefox-esr\nStatus: install ok installed\nInstalled-Size: 1025\n"
               "Maintainer: Debian Mozilla Team <team+pkg-mozilla@tracker.debian.org>\nArchitecture: amd64\n"
               "Version: 115.7.0esr-1~deb12u1\nDescription: Mozilla Firefox web browser\n"
               " Firefox ESR is a powerful, extensible web browser.\n\n"
               "Package: libc6\nStatus: install ok installed\nInstalled-Size: 1024\n"
               "Maintainer: GNU Libc Maintainers <debian-glibc@lists.debian.org>\nArchitecture: amd64\n"
               "Multi-Arch: same\nVersion: 2.36-9+deb12u4\n\n"
               "Package: libc6\nStatus: install ok installed\nInstalled-Size: 99999\n"
               "Maintainer: Outro\nArchitecture: i386\nMulti-Arch: same\nVersion: 2.36-9+deb12u4\n\n"
               "Package: oracle-tool\nStatus: hold ok installed\nInstalled-Size: 1\nMaintainer: Oracle Corporation\n"
               "Architecture: amd64\nVersion: 1.0\n\n"
               "Package: python3\nStatus: install ok installed\nMaintainer: Matthias Klose <doko@debian.org>, Debian Python Team\n"
               "Architecture: amd64\nInstalled-Size: 0\nVersion: 3.11.2-1+b1\n\n"
               "Package: removido\nStatus: deinstall ok config-files\nVersion: 1\nInstalled-Size: 10\n\n"
               "Package: zz-sem-dados\nStatus: install ok installed\nInstalled-Size: 12a\n\n"
               "Package: vlc-bin\nStatus: install ok installed\nMaintainer:   \nArchitecture: amd64\nVersion: 3.0.20\n");
    // The modification time of a package's .list file is its install date. Packages marked
    // "Multi-Arch: same" have the architecture in the file name, so libc6 takes the 30th from the
    // amd64 file and not the 31st from the i386 one.
    root.touch("/var/lib/dpkg/info/firefox-esr.list", jan_31_2024_noon);
    root.touch("/var/lib/dpkg/info/libc6:amd64.list", jan_31_2024_noon - 86400);
    root.touch("/var/lib/dpkg/info/libc6:i386.list", jan_31_2024_noon);

    root.write("/sys/class/dmi/id/sys_vendor", "LENOVO\n");
    root.write("/sys/class/dmi/id/product_name", "20KHCTO1WW\n");
    // The space before the closing bracket belongs to the value and stays in the document; only
    // the line end goes.
    root.write("/sys/class/dmi/id/bios_version", "N23ET75W (1.50 )\n");  // no product_serial: root only
    // Classes 0x0300 and 0x0302 both count as graphics, while 0x0403 at 00:1f.3 does not and has
    // no vendor or device file.
    root.write("/sys/bus/pci/devices/0000:00:02.0/class", "0x030000\n");
    root.write("/sys/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
    root.write("/sys/bus/pci/devices/0000:00:02.0/device", "0x5917\n");
    root.write("/sys/bus/pci/devices/0000:00:1f.3/class", "0x040300\n");
    root.write("/sys/bus/pci/devices/0000:01:00.0/class", "0x030200\n");
    root.write("/sys/bus/pci/devices/0000:01:00.0/vendor", "0x10de\n");
    root.write("/sys/bus/pci/devices/0000:01:00.0/device", "0x1d13\n");
    // 8086:5917 is found past a subsystem line with two tabs, which must not be taken for a
    // device. For 10de only 1d12 is listed, so 1d13 appears as the bare "10de:1d13" although its
    // vendor is known.
    root.write("/usr/share/misc/pci.ids", "# PCI ids\n10de  NVIDIA Corporation\n\t1d12  GP108M [GeForce MX150]\n"
                                          "8086  Intel Corporation\n\t5916  HD Graphics 620\n"
                                          "\t\t1028 0767  Inspiron\n\t5917  UHD Graphics 620\n"
                                          "C 03  Display controller\n");
    root.write("/proc/stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 10\n");
    // The installation date is this path's modification time, 2023-06-10 12:00 UTC.
    root.touch("/var/log/installer", 1686398400);
    root.write("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    // "(none)" is the kernel's text for an unset domain and becomes null.
    root.write("/proc/sys/kernel/domainname", "(none)\n");
    // Addresses are hexadecimal with the lowest byte first: 0100A8C0 reads C0.A8.00.01, or
    // 192.168.0.1. The second line is the local network's route, with no gateway, and adds
    // nothing.
    root.write("/proc/net/route",
               "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
               "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
               "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    // The first route has an all-zero destination with prefix length 00, so its next hop, fe80::1,
    // is a gateway. The second has prefix length 40 (64 in decimal) and no next hop.
    root.write("/proc/net/ipv6_route",
               "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
               "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n"
               "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
               "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n");
}

// The function objects hold their own copies of the path and the map, so they stay valid after
// this function returns. The FixtureRoot itself must outlive the collection, which reads its
// files.
InventorySources fixture_sources(const FixtureRoot& root) {
    InventorySources sources;
    sources.root = root.path();
    // Total and free bytes by mount point. The 5 extra bytes on "/" and the 512 MiB of /boot/efi
    // show rounding down, to 200 and 0. /falha is left out on purpose, so its query fails and the
    // disk is dropped.
    const std::map<std::string, DiskSpace> spaces = {
        {"/", {512ULL << 30, (200ULL << 30) + 5}},
        {"/boot/efi", {1ULL << 29, 1ULL << 28}},
        {"/mnt/dados novos", {2000ULL << 30, 1500ULL << 30}},
        {"/srv", {100ULL << 30, 0}},
        {"/media/ana/PENDRIVE", {32ULL << 30, 1ULL << 30}},
    };
    sources.disk_space = [root = root.path(), spaces](const fs::path& mount_point) -> std::optional<DiskSpace> {
        // The collector asks with the fixture's folder in front of the mount point. Taking it off
        // turns the folder itself into ".", which stands for "/", and "mnt/dados novos" into
        // "/mnt/dados novos", with the \040 of the mount table already decoded.
        const std::string relative = mount_point.lexically_relative(root).generic_string();
        const auto found = spaces.find(relative == "." ? "/" : "/" + relative);
        if (found == spaces.end()) return std::nullopt;
        return found->second;
    };
    // wlan0 has no route in the fixture, so its gateway stays empty, while eth0 gets both the IPv4
    // and the IPv6 one.
    sources.network_interfaces = [] {
        return std::vector<NetworkInterface>{{"eth0", "52:54:00:12:34:56", {"192.168.0.10", "fe80::5054:ff:fe12:3456"}, true},
                                             {"wlan0", "", {"10.0.0.5"}, false}};
    };
    sources.user = "ana";
    sources.architecture = "x86_64";
    return sources;
}

TEST(Inventory, FixtureComputerGivesTheExactDocument) {
    FixtureRoot root;
    write_computer(root);
    const Inventory inventory = collect_inventory(1717000000, fixture_sources(root));
    // The text fixes three ways to show an absent value: null for serial and domain, an empty
    // string for licenseChannel, and no key at all for a package's missing fields.
    EXPECT_EQ(write_json(inventory_document(inventory)),
              R"j({"collectedAt":1717000000,"cpu":"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz",)j"
              R"j("details":{"activation":null,"antivirus":[],"arch":"x86_64","bios":"N23ET75W (1.50 )",)j"
              R"j("build":"6.1.0-18-amd64","cores":4,"domain":null,)j"
              R"j("gpu":"Intel Corporation UHD Graphics 620; 10de:1d13",)j"
              R"j("installDate":"2023-06-10T12:00:00.0000000+00:00","lastBoot":"2023-11-14T22:13:20.0000000+00:00",)j"
              R"j("licenseChannel":"","manufacturer":"LENOVO","model":"20KHCTO1WW",)j"
              R"j("network":[{"dhcp":true,"gateway":"192.168.0.1, fe80::1","ip":"192.168.0.10, fe80::5054:ff:fe12:3456",)j"
              R"j("mac":"52:54:00:12:34:56","name":"eth0"},{"dhcp":false,"gateway":"","ip":"10.0.0.5","mac":"","name":"wlan0"}],)j"
              R"j("serial":null,"threads":8,"user":"ana"},)j"
              R"j("disks":[{"drive":"/","freeGb":200,"totalGb":512},{"drive":"/boot/efi","freeGb":0,"totalGb":0},)j"
              R"j({"drive":"/mnt/dados novos","freeGb":1500,"totalGb":2000},{"drive":"/srv","freeGb":0,"totalGb":100}],)j"
              R"j("hostname":"estacao-07","os":"Debian GNU/Linux 12 (bookworm)","ramGb":15,"ramUsedGb":4,)j"
              R"j("software":[{"installDate":"2024-01-31","license":"Gratuito","name":"firefox-esr",)j"
              R"j("publisher":"Debian Mozilla Team <team+pkg-mozilla@tracker.debian.org>","sizeMb":2,)j"
              R"j("version":"115.7.0esr-1~deb12u1"},)j"
              R"j({"installDate":"2024-01-30","license":"Proprietário","name":"libc6",)j"
              R"j("publisher":"GNU Libc Maintainers <debian-glibc@lists.debian.org>","sizeMb":1,"version":"2.36-9+deb12u4"},)j"
              R"j({"license":"Proprietário","name":"oracle-tool","publisher":"Oracle Corporation","sizeMb":1,"version":"1.0"},)j"
              R"j({"license":"Gratuito","name":"python3","publisher":"Matthias Klose <doko@debian.org>, Debian Python Team",)j"
              R"j("version":"3.11.2-1+b1"},{"name":"vlc-bin","version":"3.0.20"},{"name":"zz-sem-dados"}]})j");
}

// With almost no sources the collection still has to finish and give a full document, with zeros,
// nulls and empty lists where nothing was found.
TEST(Inventory, MissingSourcesLeaveDefaults) {
    FixtureRoot root;
    // With no /etc/os-release, the copy under /usr/lib is read.
    root.write("/usr/lib/os-release", "NAME=Fedora\n");
    InventorySources sources;
    sources.root = root.path();
    const Inventory inventory = collect_inventory(7, sources);
    EXPECT_EQ(inventory.os, "Fedora");
    EXPECT_EQ(write_json(inventory_document(inventory)),
              R"j({"collectedAt":7,"cpu":"","details":{"activation":null,"antivirus":[],"arch":null,"bios":null,)j"
              R"j("build":null,"cores":null,"domain":null,"gpu":"","installDate":"","lastBoot":"","licenseChannel":"",)j"
              R"j("manufacturer":null,"model":null,"network":[],"serial":null,"threads":null,"user":null},)j"
              R"j("disks":[],"hostname":"","os":"Fedora","ramGb":0,"ramUsedGb":0,"software":[]})j");

    fs::remove(root.path() / "usr/lib/os-release");
    EXPECT_EQ(collect_inventory(7, sources).os, "Linux");
    // A missing NAME becomes "Linux", but a NAME that is present and empty stays empty, so version
    // "1" gives "1" and not "Linux 1". VERSION_ID is not used, and quotes and their escapes are
    // removed.
    const struct {
        std::string text;
        std::string os;
    } releases[] = {
        {"NAME='Arch Linux'\nVERSION_ID=rolling\n", "Arch Linux"},
        {"VERSION=\"22.04.3 LTS (Jammy Jellyfish)\"\n", "Linux 22.04.3 LTS (Jammy Jellyfish)"},
        {"NAME=\"Quote \\\"Q\\\" OS\"\nVERSION=\"\"\n", "Quote \"Q\" OS"},
        {"NAME=\"\"\nVERSION=\"1\"\n", "1"},
        {"NAME=\"\"\n", ""},
        {"NAME=Deb\xff\n", "Deb\uFFFD"},  // never a text the JSON writer would refuse
    };
    for (const auto& r : releases) {
        root.write("/etc/os-release", r.text);
        EXPECT_EQ(collect_inventory(7, sources).os, r.os) << r.text;
    }
    // An unreadable host name becomes empty, unlike the OS name above, where the bad byte is
    // replaced.
    root.write("/proc/sys/kernel/hostname", "nome\xff\n");  // not UTF-8
    // The total alone would be 2 GiB, but without the available figure the memory counts as
    // unknown and stays 0.
    root.write("/proc/meminfo", "MemTotal: 2097152 kB\n");   // no MemAvailable
    const Inventory partial = collect_inventory(7, sources);
    EXPECT_EQ(partial.hostname, "");
    EXPECT_EQ(partial.ram_gb, 0u);
}

// Names are trimmed and compared without case, also beyond ASCII, so "FOO" and "éCLAIR" fall to
// the entries before them. A name of blanks, no-break space included, is dropped. Version and
// publisher keep their spaces.
TEST(InventoryRules, SoftwareListKeepsTheFirstOfEachNameSortsAndCaps) {
    std::vector<SoftwareSource> sources = {
        {"  Foo  ", "1.0 ", " ACME", "20240131", 1},
        {"FOO", "2.0", "Outro", "20250101", 5000},
        {"Éclair", "1", "", "", 0},
        {"éCLAIR", "2", "", "", 0},
        {" \u00a0\t", "9", "", "", 0},
        {"", "9", "", "", 0},
        {"bar", "", "", "2024-01-31", 4294967295ULL},
    };
    const auto list = software_list(sources);
    ASSERT_EQ(list.size(), 3u);
    // "bar" comes before "Foo" because the order ignores case; in byte order the capital F would
    // come first.
    EXPECT_EQ(list[0].name, "bar");
    EXPECT_EQ(list[0].size_mb, 4194304u);
    EXPECT_EQ(list[0].install_date, "");
    EXPECT_EQ(list[1].name, "Foo");
    EXPECT_EQ(list[1].version, "1.0 ");
    EXPECT_EQ(list[1].publisher, " ACME");
    EXPECT_EQ(list[1].install_date, "2024-01-31");
    EXPECT_EQ(list[1].license, "Proprietário");
    EXPECT_EQ(list[2].name, "Éclair");
    EXPECT_EQ(list[2].version, "1");

    std::vector<SoftwareSource> many;
    // Added from 1400 down to 1000, so a cap applied before sorting would keep 1400 and lose 1000.
    for (int i = 400; i >= 0; --i) many.push_back({"programa " + std::to_string(1000 + i), "", "", "", 0});
    const auto capped = software_list(many);
    ASSERT_EQ(capped.size(), 400u);
    EXPECT_EQ(capped.front().name, "programa 1000");
    EXPECT_EQ(capped.back().name, "programa 1399");  // "programa 1400" sorts last and is dropped
}

TEST(InventoryRules, LicenceDateSizeAndOsTexts) {
    // Free publishers are recognised by a part of the text, without regard to case: Oracle alone
    // is "Proprietário", but with VirtualBox in the name it is "Gratuito". Only an empty publisher
    // gives no licence; one of blanks counts as unknown and so as "Proprietário".
    const struct {
        std::string publisher;
        std::string license;
    } licences[] = {
        {"Mozilla Foundation", "Gratuito"}, {"GOOGLE LLC", "Gratuito"},   {"VideoLAN", "Gratuito"},
        {"Oracle Corporation", "Proprietário"}, {"Oracle VM VirtualBox", "Gratuito"},
        {"THE DOCUMENT FOUNDATION", "Gratuito"}, {"Igor Pavlov (7-Zip)", "Gratuito"},
        {"   ", "Proprietário"}, {"", ""},
    };
    for (const auto& l : licences) EXPECT_EQ(software_license(l.publisher), l.license) << l.publisher;

    // Eight digits are only split 4-2-2 and not checked against the calendar, hence month 13.
    // Other lengths, or a character that is no digit, give an empty text.
    const struct {
        std::string stored;
        std::string text;
    } dates[] = {{"20240131", "2024-01-31"}, {"20241399", "2024-13-99"}, {"2024-01-31", ""},
                 {"2024013", ""}, {"2024013a", ""}, {"", ""}};
    for (const auto& d : dates) EXPECT_EQ(install_date_text(d.stored), d.text) << d.stored;

    // KiB are rounded up to MiB, so 1025 gives 2, and 0 means the size is unknown.
    EXPECT_EQ(size_in_mib(0), std::nullopt);
    EXPECT_EQ(size_in_mib(1), 1u);
    EXPECT_EQ(size_in_mib(1024), 1u);
    EXPECT_EQ(size_in_mib(1025), 2u);
    EXPECT_EQ(size_in_mib(4294967295ULL), 4194304u);
    // Adding 1023 before the division would wrap around here and give 0; the right result is 2^54.
    EXPECT_EQ(size_in_mib(UINT64_MAX), (UINT64_MAX >> 10) + 1);

    EXPECT_EQ(os_text("Debian GNU/Linux", "12 (bookworm)"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_text("", "12"), "12");
    EXPECT_EQ(os_text("Debian", ""), "Debian");
    EXPECT_EQ(os_text("", ""), "");
}

// Runs on whatever computer executes the tests, so it checks relations and limits and not values.
TEST(Inventory, ThisComputerIsWellFormed) {
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const Inventory inventory = collect_inventory(now);
    EXPECT_EQ(inventory.collected_at, now);
    EXPECT_FALSE(inventory.os.empty());
    std::ifstream hostname("/proc/sys/kernel/hostname");
    std::string name;
    std::getline(hostname, name);
    EXPECT_EQ(inventory.hostname, name);
    EXPECT_GT(inventory.ram_gb + inventory.ram_used_gb, 0u);
    EXPECT_LE(inventory.ram_used_gb, inventory.ram_gb);
    EXPECT_LE(inventory.disks.size(), INVENTORY_MAX_DISKS);
    for (const auto& disk : inventory.disks) {
        EXPECT_EQ(disk.drive.front(), '/');
        EXPECT_LE(disk.free_gb, disk.total_gb);
    }
    EXPECT_LE(inventory.software.size(), INVENTORY_MAX_SOFTWARE);
    if (fs::exists("/var/lib/dpkg/status")) {
        EXPECT_FALSE(inventory.software.empty());
    }
    // Strictly ascending also means no name occurs twice. Plain byte order is enough here because
    // Debian package names are in lower case.
    for (std::size_t i = 1; i < inventory.software.size(); ++i)
        EXPECT_LT(inventory.software[i - 1].name, inventory.software[i].name);
    // Has to stop the test on failure, as the lines below index into the object.
    ASSERT_TRUE(inventory.details.is_object());
    EXPECT_EQ(inventory.details.size(), 17u);
    EXPECT_TRUE(inventory.details["network"].is_array());
    EXPECT_FALSE(inventory.details["lastBoot"].get<std::string>().empty());

    // Real names and publishers may hold odd bytes, so the document must also parse again.
    const std::string document = write_json(inventory_document(inventory));
    EXPECT_TRUE(parse_json_object(document).ok());
}

}  // namespace
