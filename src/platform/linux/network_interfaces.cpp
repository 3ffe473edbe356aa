/*
 * Asks the kernel over one rtnetlink socket for its links and then its addresses, and merges both
 * into one record per interface index. A shared dump routine walks the replies and hands each
 * message to a callback, which fills the map of records. Only when both dumps finish are the
 * records filtered and turned into the result; a failure anywhere gives an empty list instead of a
 * partial one.
 */
#include "platform/linux/network_interfaces.hpp"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace corvane {

namespace {

struct Link {
    std::string name;
    // Stays empty when the kernel gives no hardware address or one made of zeros.
    std::string mac;
    bool loopback = false;
    // The families are kept apart while collecting so that IPv4 addresses can come first in the
    // result, whatever order the kernel sends.
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    // Set by the first IPv4 address that is not permanent and not cleared by later ones.
    bool leased = false;
};

// Joins the bytes as upper-case hex pairs: 0x02, 0x1A gives "02:1A". Zero bytes throughout, or no
// bytes, give an empty string.
std::string mac_text(const unsigned char* bytes, std::size_t size) {
    std::string text;
    bool all_zero = true;
    for (std::size_t i = 0; i < size; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", bytes[i]);
        text += pair;
        all_zero = all_zero && bytes[i] == 0;
    }
    return all_zero ? std::string() : text;
}

// Sends one dump request and hands every answer message to `take`; false when the kernel refused.
bool netlink_dump(int fd, std::uint16_t type, const void* request, std::size_t request_size,
                  const std::function<void(const nlmsghdr&)>& take) {
    // The header is 16 bytes, so the body starts where NLMSG_LENGTH expects the payload. A request
    // must fit into the 64 bytes of the body, because the copy below does not check its size.
    struct {
        nlmsghdr header;
        char body[64];
    } message{};
    message.header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(request_size));
    message.header.nlmsg_type = type;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = type;
    std::memcpy(message.body, request, request_size);
    if (::send(fd, &message, message.header.nlmsg_len, 0) < 0) return false;
    std::vector<char> buffer(65536);
    // A dump may arrive in several datagrams, each holding several messages, so reading goes on
    // until NLMSG_DONE. That also leaves none of this dump's answers queued before the next
    // request on the socket.
    while (true) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return false;
        // NLMSG_OK and NLMSG_NEXT share this count: each step takes off the aligned length of the
        // message, and the walk stops when no whole message is left.
        auto remaining = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) return true;
            if (header->nlmsg_type == NLMSG_ERROR) return false;
            take(*header);
        }
    }
}

void take_link(const nlmsghdr& header, std::map<int, Link>& links) {
    if (header.nlmsg_type != RTM_NEWLINK) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
    Link& link = links[info->ifi_index];
    link.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
    // The attributes fill what remains after the fixed ifinfomsg; RTA_NEXT lowers this count as it
    // advances.
    int size = static_cast<int>(IFLA_PAYLOAD(&header));
    for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, size); attribute = RTA_NEXT(attribute, size)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(attribute));
        if (attribute->rta_type == IFLA_IFNAME) link.name = reinterpret_cast<const char*>(data);
        if (attribute->rta_type == IFLA_ADDRESS) link.mac = mac_text(data, RTA_PAYLOAD(attribute));
    }
}

void take_address(const nlmsghdr& header, std::map<int, Link>& links) {
    if (header.nlmsg_type != RTM_NEWADDR) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&header));
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) return;
    // The header field has only 8 bits. When the kernel also sends IFA_FLAGS, its 32-bit value
    // replaces this one in the loop.
    std::uint32_t flags = info->ifa_flags;
    const void* address = nullptr;
    const void* local = nullptr;
    int size = static_cast<int>(IFA_PAYLOAD(&header));
    for (auto* attribute = IFA_RTA(info); RTA_OK(attribute, size); attribute = RTA_NEXT(attribute, size)) {
        if (attribute->rta_type == IFA_ADDRESS) address = RTA_DATA(attribute);
        if (attribute->rta_type == IFA_LOCAL) local = RTA_DATA(attribute);
        if (attribute->rta_type == IFA_FLAGS) std::memcpy(&flags, RTA_DATA(attribute), sizeof flags);
    }
    // On a point-to-point link IFA_ADDRESS is the other end; the own address is IFA_LOCAL.
    if (local != nullptr) address = local;
    // Leaving before the map is touched means that an address without usable data creates no
    // record.
    if (address == nullptr) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(info->ifa_family, address, text, sizeof text) == nullptr) return;
    Link& link = links[static_cast<int>(info->ifa_index)];
    if (info->ifa_family == AF_INET) {
        link.ipv4.emplace_back(text);
        // An address without IFA_F_PERMANENT has a limited lifetime, which is taken as the sign of
        // a lease. IPv6 is left out of this test, since router-advertised addresses expire as
        // well.
        link.leased = link.leased || (flags & IFA_F_PERMANENT) == 0;
    } else {
        link.ipv6.emplace_back(text);
    }
}

}  // namespace

std::vector<NetworkInterface> system_network_interfaces() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return {};
    // Ordered by interface index, which becomes the order of the result.
    std::map<int, Link> links;
    // Zeroed requests name no family or interface, so the kernel reports them all.
    const ifinfomsg link_request{};
    const ifaddrmsg address_request{};
    const bool read = netlink_dump(fd, RTM_GETLINK, &link_request, sizeof link_request,
                                   [&](const nlmsghdr& h) { take_link(h, links); }) &&
                      netlink_dump(fd, RTM_GETADDR, &address_request, sizeof address_request,
                                   [&](const nlmsghdr& h) { take_address(h, links); });
    ::close(fd);
    if (!read) return {};
    std::vector<NetworkInterface> interfaces;
    for (auto& [index, link] : links) {
        // A record without a name comes from an address whose index was not in the link dump, for
        // example an interface added between the two.
        if (link.loopback || link.name.empty() || (link.ipv4.empty() && link.ipv6.empty())) continue;
        NetworkInterface entry{link.name, link.mac, std::move(link.ipv4), link.leased};
        entry.addresses.insert(entry.addresses.end(), link.ipv6.begin(), link.ipv6.end());
        interfaces.push_back(std::move(entry));
    }
    return interfaces;
}

}  // namespace corvane
