#pragma once
#include <cstdint>
#include <span>

namespace corvane {

// Fills `out` from the system's random source (getrandom). Never fails: it retries on interruption.
void fill_random(std::span<std::uint8_t> out);

// A uniform value in [0, bound) from the system's random source, without modulo bias.
std::uint32_t random_below(std::uint32_t bound);

}  // namespace corvane
