#pragma once
// Runs the whole process in a private network namespace with only the loopback interface up, so that
// ICE and nftables rules can never touch another address of this machine.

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
bool nft_available();

}  // namespace corvane::testing
