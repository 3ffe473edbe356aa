/*
 * Judges an address by its prefix and byte values alone, without parsing it as a URL.
 */
#include "platform/web_browser.hpp"

namespace corvane {

bool is_openable_web_address(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (address.size() <= scheme.size() || address.substr(0, scheme.size()) != scheme) return false;
    for (const char c : address) {
        // Where char is signed, bytes from 0x80 up would otherwise compare as negative and be
        // refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace corvane
