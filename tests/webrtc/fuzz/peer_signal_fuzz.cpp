// Reads arbitrary bytes as a signal payload from the other side, as the session does: strict JSON, then
// the description or candidate reader on its member. What a reader accepts writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "webrtc/session_description.hpp"

namespace {

void read_description(const corvane::Json& value) {
    using namespace corvane;
    auto description = read_session_description(value);
    if (!description) return;
    auto again = read_session_description(write_session_description(*description));
    if (!again || !(*again == *description)) std::abort();
}

void read_candidate(const corvane::Json& value) {
    using namespace corvane;
    auto candidate = read_ice_candidate(value);
    if (!candidate) return;
    auto again = read_ice_candidate(write_ice_candidate(*candidate));
    if (!again || !(*again == *candidate)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    auto node = parse_json_object(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!node) return 0;
    const Json payload = node->to_json();
    if (auto it = payload.find("description"); it != payload.end()) read_description(*it);
    if (auto it = payload.find("candidate"); it != payload.end()) read_candidate(*it);
    return 0;
}
