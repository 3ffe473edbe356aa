// Reads arbitrary bytes as a frame from the service; an accepted frame must write and read back to
// the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server_message_writer.hpp"
#include "transport/signal_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = deserialize_server_message(text);
    if (!message) return 0;
    auto again = deserialize_server_message(fuzzing::write_server_message(*message));
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
