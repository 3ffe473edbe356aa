#include "core/random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace corvane {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) done += static_cast<std::size_t>(n);
        // EINTR (or a short read) just tries again; getrandom cannot otherwise fail once the pool is ready.
    }
}

std::uint32_t random_below(std::uint32_t bound) {
    if (bound <= 1) return 0;
    // Reject the top values that would make some results more likely than others.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    while (true) {
        std::uint32_t value;
        fill_random(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
        if (value < limit) return value % bound;
    }
}

}  // namespace corvane
