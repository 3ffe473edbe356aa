#include "core/heap_retention.hpp"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane {

void keep_large_blocks_returnable() {
#if defined(__GLIBC__)
    constexpr int large_block_bytes = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, large_block_bytes);
#endif
}

}  // namespace corvane
