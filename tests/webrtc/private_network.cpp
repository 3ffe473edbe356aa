#include "webrtc/private_network.hpp"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace corvane::testing {

namespace {

bool entered = false;
bool mounts_private = false;
std::string problem = "enter_private_network() was not called";

bool write_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

// Only "lo" may be visible, and it must be up.
bool only_loopback_visible() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool only_lo = true;
    bool lo_up = false;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (std::strcmp(it->ifa_name, "lo") != 0) only_lo = false;
        else if (it->ifa_flags & IFF_UP) lo_up = true;
    }
    ::freeifaddrs(list);
    return only_lo && lo_up;
}

bool unshare_network() {
    if (::unshare(CLONE_NEWNET) == 0) return true;
    if (errno != EPERM) return false;
    // Without the privilege, a user namespace of our own grants it for the new network namespace.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    write_file("/proc/self/setgroups", "deny");
    return write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// A mount namespace of the process's own in which nothing propagates back to the machine's.
bool unshare_mounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

void enter_private_network() {
    if (entered) return;
    if (!unshare_network()) {
        problem = std::string("unshare of the network namespace failed: ") + std::strerror(errno);
        return;
    }
    // After the network: without the privilege, the user namespace made there grants it.
    mounts_private = unshare_mounts();
    if (!bring_loopback_up()) {
        problem = std::string("loopback could not be brought up: ") + std::strerror(errno);
        return;
    }
    if (!only_loopback_visible()) {
        problem = "interfaces other than loopback are visible";
        return;
    }
    entered = true;
    problem.clear();
}

bool in_private_network() { return entered; }
bool in_private_mounts() { return mounts_private; }

SmallTmpfs::SmallTmpfs(std::filesystem::path folder, std::uint64_t bytes) : folder_(std::move(folder)) {
    if (!mounts_private) {
        problem_ = "no private mount namespace";
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        problem_ = std::string("mount tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}
const std::string& private_network_problem() { return problem; }

bool run_nft(const std::string& arguments) {
    if (!entered) return false;
    const std::string command = "nft " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string nft_output(const std::string& arguments) {
    if (!entered) return {};
    FILE* pipe = ::popen(("nft " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? out : std::string();
}

bool nft_available() { return entered && std::system("nft list tables >/dev/null 2>&1") == 0; }

Firewall::Firewall() {
    ok_ = run_nft("add table inet corvane") &&
          run_nft("add chain inet corvane in '{ type filter hook input priority 0; }'");
}

Firewall::~Firewall() { run_nft("delete table inet corvane"); }

bool Firewall::add(const std::string& rule) { return run_nft("add rule inet corvane in " + rule); }

bool Firewall::flush() { return run_nft("flush chain inet corvane in"); }

std::uint64_t Firewall::counted(const std::string& what) {
    std::istringstream listing(nft_output("list chain inet corvane in"));
    std::uint64_t total = 0;
    for (std::string word; listing >> word;) {
        std::uint64_t n = 0;
        if (word == what && listing >> n) total += n;
    }
    return total;
}

UdpBufferErrors udp_buffer_errors() {
    // Two "Udp:" lines: the field names, then the values.
    std::ifstream snmp("/proc/net/snmp");
    std::string line;
    std::vector<std::string> names;
    UdpBufferErrors errors;
    while (std::getline(snmp, line)) {
        if (!line.starts_with("Udp: ")) continue;
        std::istringstream words(line.substr(5));
        std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
        if (names.empty()) {
            names = std::move(fields);
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
            if (names[i] == "RcvbufErrors") errors.receive = std::stoull(fields[i]);
            if (names[i] == "SndbufErrors") errors.send = std::stoull(fields[i]);
        }
        break;
    }
    return errors;
}

}  // namespace corvane::testing
