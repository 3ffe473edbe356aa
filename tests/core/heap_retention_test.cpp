// Not a "unit" test: under AddressSanitizer the allocator is the sanitizer's, not glibc's.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/heap_retention.hpp"

namespace {

constexpr long MiB = 1 << 20;

long resident_bytes() {
    long size = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void* touched_block(long bytes) {
    void* block = std::malloc(static_cast<std::size_t>(bytes));
    std::memset(block, 1, static_cast<std::size_t>(bytes));
    asm volatile("" : : "r"(block) : "memory");  // neither the block nor its filling is left out
    return block;
}

// A picture-sized block freed, then a smaller large block: glibc would take the second from its heap
// and keep its pages after it is freed; they must go back to the system.
TEST(HeapRetention, LargeBlockAfterALargerFreedOneIsGivenBack) {
#if defined(__GLIBC__)
    std::free(touched_block(8 * MiB));
    corvane::keep_large_blocks_returnable();
    const long before = resident_bytes();
    std::free(touched_block(4 * MiB));
    EXPECT_LT(resident_bytes() - before, MiB);
#else
    GTEST_SKIP() << "glibc only";
#endif
}

}  // namespace
