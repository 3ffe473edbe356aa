#pragma once
// Keeping freed heap memory returnable to the system.

namespace corvane {

// Makes every large block (from 128 KiB) a mapping of its own, given back to the system when freed.
// glibc otherwise raises that limit to the largest block freed so far, so that after the first
// freed picture (8 MiB at 1920×1080) pictures, packets and codec buffers come from the arenas of the
// threads that made them, and an arena keeps what it held: a host grew by about 20 MiB for each
// ended session until it held 250–300 MiB. Idempotent; does nothing where the allocator has no
// such setting.
void keep_large_blocks_returnable();

}  // namespace corvane
