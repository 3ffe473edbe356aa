#pragma once
// Counts every operator new of the program this file is linked into.

#include <cstddef>
#include <cstdint>

namespace corvane::bench {

// Far smaller than a frame-sized buffer, far larger than the row split's bookkeeping.
inline constexpr std::size_t large_allocation = 64 * 1024;

std::uint64_t allocations();        // every operator new so far
std::uint64_t large_allocations();  // those of large_allocation bytes or more

}  // namespace corvane::bench
