// Reads arbitrary bytes as a transfer-channel text; an accepted message must write and read back to
// the same message. The announced name of a file also goes through the file-name cleaning, whose
// result must be a usable file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "file_name_check.hpp"
#include "transport/peer_checks.hpp"
#include "transport/peer_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    using fuzzing::is_usable_file_name;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!is_usable_file_name(sanitize_file_name(text))) std::abort();

    auto message = parse_transfer_message(text);
    if (!message) return 0;
    (void)validate_transfer_message(*message);
    if (const auto* start = std::get_if<TransferMessage::Start>(&message->value)) {
        if (!is_usable_file_name(sanitize_file_name(start->name))) std::abort();
    }
    auto written = serialize_transfer_message(*message);
    if (!written) std::abort();
    auto again = parse_transfer_message(*written);
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
