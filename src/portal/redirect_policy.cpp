/*
 * Decides whether a redirect may be followed and whether it keeps the method. follow_redirect
 * tests the count, the scheme, the step down from HTTPS and the origin in turn, and the first test
 * that fails gives none. Schemes are cut from the text; origins are parsed by libcurl.
 */
#include "portal/redirect_policy.hpp"

#include <curl/curl.h>

#include <cctype>

namespace corvane {

namespace {

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
    const auto end = url.find("://");
    // A relative address such as "/login" has no scheme here and is then refused by
    // is_http_address, so a location must be made absolute before follow_redirect sees it.
    if (end == std::string_view::npos) return {};
    std::string scheme;
    for (const char c : url.substr(0, end)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "scheme://host:port" in lower case, or none when the address cannot be read.
std::optional<std::string> origin_of(std::string_view url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::nullopt;
    std::optional<std::string> origin;
    const std::string text(url);
    if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        // Null at first because the chain below stops at its first failure, yet all three are
        // freed afterwards.
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = lower_case(std::string(scheme) + "://" + host + ":" + port);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

}  // namespace

bool is_http_address(std::string_view url) {
    const std::string scheme = scheme_of(url);
    return scheme == "http" || scheme == "https";
}

bool same_origin(std::string_view a, std::string_view b) {
    const auto first = origin_of(a);
    // Without the test of `first`, two unreadable addresses would compare equal as none and none.
    return first && first == origin_of(b);
}

bool is_redirect_status(long status) { return status >= 300 && status <= 398; }

std::optional<std::string> follow_redirect(std::string_view from_url, std::string_view to_url, int followed,
                                           bool carries_credentials) {
    if (followed >= max_portal_redirects) return std::nullopt;
    if (!is_http_address(to_url)) return std::nullopt;
    if (scheme_of(from_url) == "https" && scheme_of(to_url) == "http") return std::nullopt;
    if (carries_credentials && !same_origin(from_url, to_url)) return std::nullopt;
    return std::string(to_url);
}

bool redirect_keeps_method(long status) { return status == 307 || status == 308; }

}  // namespace corvane
