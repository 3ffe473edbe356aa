// Cleans arbitrary bytes as a received file name: the result is always a usable bare file name, and
// cleaning it again keeps it usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "file_name_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string cleaned = sanitize_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!fuzzing::is_usable_file_name(cleaned)) std::abort();
    if (!fuzzing::is_usable_file_name(sanitize_file_name(cleaned))) std::abort();
    return 0;
}
