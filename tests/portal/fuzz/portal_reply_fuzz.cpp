// Reads arbitrary bytes as every reply of the portal and as an error reply. A refusal must be the
// reader's text with a position inside the body; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "portal/portal_error.hpp"
#include "portal/portal_records.hpp"
#include "portal/reply_reader.hpp"

namespace {

// "Failed to read JSON: … at line L column C", the column within the body.
void check_refusal(std::string_view body, const std::string& text) {
    constexpr std::string_view prefix = "Failed to read JSON: ";
    const auto at = text.rfind(" at line ");
    const auto column = text.rfind(" column ");
    if (!text.starts_with(prefix) || at == std::string::npos || column == std::string::npos || column < at) std::abort();
    const unsigned long line = std::strtoul(text.c_str() + at + 9, nullptr, 10);
    const unsigned long bytes = std::strtoul(text.c_str() + column + 8, nullptr, 10);
    if (line < 1 || bytes > body.size()) std::abort();
}

template <class T>
void read_as(std::string_view body, corvane::ReplyRead<T> (*read)(const corvane::JsonNode&)) {
    auto result = corvane::read_reply(body, read);
    if (!result) check_refusal(body, result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    read_as(body, read_login_reply);
    read_as(body, read_me_reply);
    read_as(body, read_summary);
    read_as(body, read_groups);
    read_as(body, read_devices);
    read_as(body, read_device_status_reply);
    read_as(body, read_cluster_reply);
    (void)portal_error_text(PortalFailure{PortalReply{500, std::string(body), {}}});
    return 0;
}
