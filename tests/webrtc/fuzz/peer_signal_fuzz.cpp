// Reads arbitrary bytes as a signal payload from the other side, as the session does: strict JSON, then
// the description or candidate reader on its member. What a reader accepts writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "webrtc/session_description.hpp"

namespace {

// What the reader accepts, written and read again, is the same.
template <class Read, class Write>
void read_back(const corvane::Json& value, Read read, Write write) {
    auto first = read(value);
    if (!first) return;
    auto again = read(write(*first));
    if (!again || !(*again == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    auto node = parse_json_object(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!node) return 0;
    const Json payload = node->to_json();
    if (auto it = payload.find("description"); it != payload.end())
        read_back(*it, read_session_description, write_session_description);
    if (auto it = payload.find("candidate"); it != payload.end()) read_back(*it, read_ice_candidate, write_ice_candidate);
    return 0;
}
