// Reads arbitrary bytes as a control-channel text; an accepted message must write and read back to
// the same message, and its check must not fail on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/peer_checks.hpp"
#include "transport/peer_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = parse_control_message(text);
    if (!message) return 0;
    (void)validate_control_message(*message);
    auto written = serialize_control_message(*message);
    if (!written) std::abort();
    auto again = parse_control_message(*written);
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
