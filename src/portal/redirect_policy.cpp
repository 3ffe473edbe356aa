#include "portal/redirect_policy.hpp"

#include <cctype>

namespace corvane {

namespace {

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
    const auto end = url.find("://");
    if (end == std::string_view::npos) return {};
    std::string scheme;
    for (const char c : url.substr(0, end)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

}  // namespace

bool is_http_address(std::string_view url) {
    const std::string scheme = scheme_of(url);
    return scheme == "http" || scheme == "https";
}

bool is_redirect_status(long status) { return status >= 300 && status <= 398; }

std::optional<std::string> follow_redirect(std::string_view from_url, std::string_view to_url, int followed) {
    if (followed >= max_portal_redirects) return std::nullopt;
    if (!is_http_address(to_url)) return std::nullopt;
    if (scheme_of(from_url) == "https" && scheme_of(to_url) == "http") return std::nullopt;
    return std::string(to_url);
}

bool redirect_keeps_method(long status) { return status == 307 || status == 308; }

}  // namespace corvane
