// Replaces the global operator new; kept in a file of its own so that the compiler never inlines it
// where a matching operator delete is seen.

#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> all_count{0};
std::atomic<std::uint64_t> large_count{0};
}  // namespace

namespace corvane::bench {
std::uint64_t allocations() { return all_count.load(std::memory_order_relaxed); }
std::uint64_t large_allocations() { return large_count.load(std::memory_order_relaxed); }
}  // namespace corvane::bench

void* operator new(std::size_t size) {
    all_count.fetch_add(1, std::memory_order_relaxed);
    if (size >= corvane::bench::large_allocation) large_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
