#pragma once
// Runs the whole process in a private network namespace with only the loopback interface up, so that
// ICE and nftables rules can never touch another address of this machine.

#include <cstdint>
#include <string>

namespace corvane::testing {

// Must be called first thing in main(), while the process has one thread. Safe to call once.
void enter_private_network();

// True when enter_private_network() succeeded and nothing but loopback is visible.
bool in_private_network();
// Why the namespace is not there (empty when it is).
const std::string& private_network_problem();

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
