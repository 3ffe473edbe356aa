#pragma once
// Runs the whole process in a private network namespace with only the loopback interface up, so that
// ICE and nftables rules can never touch another address of this machine; and in a mount namespace of
// its own, so that what a test mounts is seen by the test and its child processes only.

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::testing {

// Must be called first thing in main(), while the process has one thread. Safe to call once.
void enter_private_network();

// True when enter_private_network() succeeded and nothing but loopback is visible.
bool in_private_network();
// Why the namespace is not there (empty when it is).
const std::string& private_network_problem();

// True when the process has its own mount namespace, whose mounts never reach the machine's.
bool in_private_mounts();

// A tmpfs of `bytes` mounted over an empty folder (created when missing) of the private mount
// namespace: a file system that fills up at once. Unmounted when destroyed.
class SmallTmpfs {
public:
    SmallTmpfs(std::filesystem::path folder, std::uint64_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Empty when it is mounted, else why not.
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string problem_;
    bool mounted_ = false;
};

// Runs nft with the given arguments inside the namespace; true on success.
bool run_nft(const std::string& arguments);
// The same, with what nft printed; empty when it failed.
std::string nft_output(const std::string& arguments);
bool nft_available();

// An nftables table of the namespace with one chain on the input hook (a drop there loses packets
// silently; on the output hook the sender's sendto would fail instead). Removed when destroyed.
class Firewall {
public:
    Firewall();
    ~Firewall();
    Firewall(const Firewall&) = delete;
    Firewall& operator=(const Firewall&) = delete;

    bool ok() const { return ok_; }
    // One rule of the input chain, e.g. "meta l4proto udp drop".
    bool add(const std::string& rule);
    bool flush();
    // The packets and bytes counted by the chain's rules that have a counter.
    std::uint64_t counted_packets() { return counted("packets"); }
    std::uint64_t counted_bytes() { return counted("bytes"); }

private:
    std::uint64_t counted(const std::string& what);
    bool ok_ = false;
};
// UDP datagrams the namespace's kernel dropped because a socket's buffer was full (RcvbufErrors and
// SndbufErrors of /proc/net/snmp); zeros when they cannot be read.
struct UdpBufferErrors {
    std::uint64_t receive = 0;
    std::uint64_t send = 0;
};
UdpBufferErrors udp_buffer_errors();

}  // namespace corvane::testing
