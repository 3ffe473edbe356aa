// Reads arbitrary bytes with the strict JSON reader. An accepted document, written out again, reads
// back to the same tree; the object-only reader agrees on whether it is an object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto node = parse_json(text);
    const bool object = parse_json_object(text).ok();
    if (!node) {
        if (object) std::abort();
        return 0;
    }
    if (object != node->is_object()) std::abort();
    const Json tree = node->to_json();
    auto again = parse_json(tree.dump());
    if (!again || again->to_json() != tree) std::abort();
    return 0;
}
