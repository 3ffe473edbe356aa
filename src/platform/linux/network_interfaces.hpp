#pragma once
// The network interfaces of this computer with their addresses, from the kernel (rtnetlink).

#include <vector>

#include "platform/inventory_collector.hpp"

namespace corvane {

// The interfaces that have an address, loopback left out, in the kernel's index order.
std::vector<NetworkInterface> system_network_interfaces();

}  // namespace corvane
