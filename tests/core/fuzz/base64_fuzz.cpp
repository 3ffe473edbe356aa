// Decodes arbitrary bytes with the strict Base64 decoder: what it accepts is the one encoding of the
// bytes it gives. The same bytes, encoded, decode back to themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base64_decode(text)) {
        if (base64_encode(*decoded) != text) std::abort();
    }
    const std::span<const std::uint8_t> bytes(data, size);
    auto back = base64_decode(base64_encode(bytes));
    if (!back || !std::equal(back->begin(), back->end(), bytes.begin(), bytes.end())) std::abort();
    return 0;
}
